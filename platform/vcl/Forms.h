// Forms: the windows the program's forms derive from.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Application.h"
#include "vcl/Controls.h"
#include "vcl/SysUtils.h"

class TMainMenu;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject *Sender, TCloseAction &Action)>;

enum : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };
using TBorderIcons = unsigned;
enum TFormBorderStyle { bsSizeable, bsDialog };
enum TPosition { poDesigned, poScreenCenter };

class TForm : public TWinControl {
public:
    explicit TForm(TComponent *owner);
    ~TForm() override;

    std::string Caption() const;
    void SetCaption(const std::string &caption);

    // The designed outer size: the client area gets what a 4-pixel frame,
    // a 19-pixel caption and a 20-pixel menu bar leave over.
    void SetBounds(int left, int top, int width, int height) override;
    void SetClientSize(int width, int height);
    // The smallest outer size the user can shrink the form to.
    void SetConstraints(int minWidth, int minHeight);
    void SetBorderIcons(TBorderIcons icons);
    void SetBorderStyle(TFormBorderStyle style);
    void SetPosition(TPosition position) { position_ = position; }
    // Font name and height in pixels, negative for the character height.
    void SetFont(const std::string &name, int height);
    void SetMenu(TMainMenu *menu);
    TMainMenu *Menu() const { return menu_; }
    // With key preview on the form sees key presses before the focused control.
    void SetKeyPreview(bool on);
    bool KeyPreview() const { return keyPreview_; }

    // The control on this form that has the keyboard focus, or nullptr.
    TControl *ActiveControl() const;

    void Show();
    void Close();
    int ShowModal();
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int result);

    TNotifyEvent OnCreate;
    TCloseEvent OnClose;
    TKeyPressEvent OnKeyPress;

    // Fires OnCreate once the whole form is built; CreateForm calls it.
    void AfterConstruction();

private:
    friend struct VclBackend;
    // Asks OnClose; false when it keeps the form open. Otherwise ends a
    // modal run (as a cancel unless a result was set) and, for the main
    // form, the application.
    bool CloseQuery();
    // Back end: ends the modal run in progress; false when there is none.
    bool EndModal();
    // Back end: applies the designed outer size and the constraints.
    void ApplyOuterSize();
    void FocusFirstControl();

    // The back end's own state of the window (its modal run, for one).
    struct Native;
    std::unique_ptr<Native> native_;
    TMainMenu *menu_ = nullptr;
    bool keyPreview_ = false;
    TPosition position_ = poDesigned;
    TFormBorderStyle borderStyle_ = bsSizeable;
    int outerWidth_ = -1, outerHeight_ = -1;
    int minOuterWidth_ = -1, minOuterHeight_ = -1;
    int modalResult_ = mrNone;
};
