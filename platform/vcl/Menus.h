// The main menu: top-level items with their sub-items and shortcuts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vcl/Classes.h"

class TForm;
struct VclBackend;

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent *owner);
    ~TMenuItem() override;

    void SetName(const std::string &name) override;
    std::string Caption() const;
    // The caption "-" makes the item a separator line.
    void SetCaption(const std::string &caption);
    bool IsLine() const { return Caption() == "-"; }
    void SetShortCut(TShortCut shortcut);
    TShortCut ShortCut() const { return shortcut_; }
    // A disabled item also silences the shortcuts of every item under it;
    // such a key press is eaten.
    bool Enabled() const;
    void SetEnabled(bool enabled);
    // A check mark before the caption.
    bool Checked() const { return checked_; }
    void SetChecked(bool checked);
    // A click (or the shortcut) turns the check mark on or off before OnClick.
    bool AutoCheck() const { return autoCheck_; }
    void SetAutoCheck(bool autoCheck);

    void Add(TMenuItem *item);
    int Count() const { return static_cast<int>(items_.size()); }
    TMenuItem *Items(int index) const { return items_.at(index); }
    TMenuItem *Parent() const { return parent_; }

    // Runs OnClick, after turning the check mark over when AutoCheck is set,
    // when this item and every item above it are enabled.
    void Click();

    TNotifyEvent OnClick;

private:
    friend class TMainMenu;
    friend struct VclBackend;
    // Back end: makes the shortcuts of this item and those under it work on
    // form.
    void AttachShortcutsTo(TForm *form);

    struct Native;  // the toolkit's item (and submenu), per back end
    std::unique_ptr<Native> native_;
    TMenuItem *parent_ = nullptr;
    std::vector<TMenuItem *> items_;
    TShortCut shortcut_ = 0;
    bool checked_ = false;
    bool autoCheck_ = false;
    TForm *form_ = nullptr;  // where shortcuts live once the menu is on a form
};

class TMainMenu : public TComponent {
public:
    explicit TMainMenu(TComponent *owner);
    ~TMainMenu() override;
    // Adds a top-level item.
    void Add(TMenuItem *item);
    int Count() const { return static_cast<int>(items_.size()); }
    TMenuItem *Items(int index) const { return items_.at(index); }

private:
    friend class TMenuItem;
    friend struct VclBackend;
    struct Native;  // the toolkit's menu bar, per back end
    std::unique_ptr<Native> native_;
    std::vector<TMenuItem *> items_;
};

TShortCut ShortCut(WORD key, TShiftState shift);
