// The main menu: top-level items with their sub-items and shortcuts.
#pragma once

#include <string>
#include <vector>

#include "vcl/Classes.h"

class QAction;
class QMenu;
class QMenuBar;
class TForm;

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

    QAction *Action() const { return action_; }

private:
    friend class TMainMenu;
    TForm *Form() const;
    void AttachShortcutsTo(TForm *form);
    void Triggered();

    QAction *action_;
    QMenu *menu_ = nullptr;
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
    QMenuBar *MenuBar() const { return bar_; }

private:
    friend class TMenuItem;
    QMenuBar *bar_;
    std::vector<TMenuItem *> items_;
};

TShortCut ShortCut(WORD key, TShiftState shift);
