// Drives the forms the way a user does, through whichever toolkit the layer
// is built on: real key presses, clicks, menu commands, drops and answers
// to modal dialogs. Components go in, UTF-8 text comes out; positions and
// sizes are the forms' own 96-dpi pixels.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "vcl/Vcl.h"

namespace driver {

// ---- events

// Handles the events waiting now.
void ProcessEvents();
// Processes events until condition holds; false when it still does not
// after safetyMs (a bound against hanging, not a measure).
bool WaitUntil(const std::function<bool()> &condition, int safetyMs = 10000);
// Runs action once the next key, click or menu command has been delivered,
// at the first processing of events after it: inside the run or the modal
// loop that the input started, or else in the test's own waiting.
void Soon(std::function<void()> action);
// Runs action at the next processing of events, as a timer started now.
void Post(std::function<void()> action);

// ---- windows

// Shows the form and waits until it is the active window; false if it
// never becomes active.
bool ShowAndActivate(TForm *form);
// Whether the control would show with its window: not hidden itself or by a
// container.
bool Shown(const TControl *control);
// Whether the form's window is on screen.
bool WindowVisible(const TForm *form);
bool Enabled(const TControl *control);
// The text a control shows: a form's title, a label's or button's caption,
// an edit box's text.
std::string Text(const TControl *control);

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Rect &) const = default;
};
void PrintTo(const Rect &rect, std::ostream *out);
// Where the control sits in its parent's client area.
Rect Geometry(const TControl *control);
// The form's window size (its client area under the title bar, menu bar
// included) and a resize the way the user does it by the frame.
Rect WindowGeometry(const TForm *form);
void ResizeWindow(TForm *form, int width, int height);

// Asks the control to paint itself anew and waits until it has; false if
// it does not (its window does not answer).
bool Repaints(TControl *control);

// The buttons the title bar offers.
struct TitleButtons {
    bool minimise = false, maximise = false, close = false;
};
TitleButtons TitleButtonsOf(const TForm *form);
void MoveWindow(TForm *form, int left, int top);
// Asks the window system to maximise the form's window; true when the
// window is back at its normal size afterwards.
bool MaximiseIsTakenBack(TForm *form);

// Whether an image control shows a picture.
bool HasPicture(const TImage *image);
// Whether the control still has its window; and a test, usable after the
// control is gone, of whether that window still exists.
bool HasNative(const TControl *control);
std::function<bool()> NativeAlive(const TControl *control);

// ---- focus and keys

// Activates the control's window and gives the control the focus; false if
// it does not take it.
bool Focus(TControl *control);
// The control that has the keyboard focus, or nullptr.
TControl *Focused();
// A key press and release with the modifiers held, to the focused control.
void Key(WORD key, TShiftState shift = 0);
// Types text (ASCII) into the focused control.
void Type(const std::string &text);
// Whether an edit box shows some of its text selected.
bool HasSelectedText(const TEdit *edit);

// ---- mouse

// A left click in the middle of the control.
void Click(TControl *control);
// A click or a double click on a list item, as the user does.
void ClickItem(TListBox *list, int index, TShiftState shift = 0);
void DoubleClickItem(TListBox *list, int index);
// The rows a list shows, and which are selected.
std::vector<std::string> Items(const TListBox *list);
std::vector<int> Selection(const TListBox *list);

// ---- menus

struct MenuEntry {
    std::string caption;
    bool separator = false;
    bool checked = false;  // the mark shown
    bool enabled = true;
    std::vector<MenuEntry> items;
};
// The menu bar as shown: each title with its items.
std::vector<MenuEntry> MenuBar(const TForm *form);
// Opens the item's menu from the menu bar and chooses the item.
void ChooseMenu(TForm *form, TMenuItem *item);
// Delivers the item's command to the form as the toolkit does for a menu
// click, whether or not the item can be reached now (a disabled menu).
void SendMenuCommand(TForm *form, TMenuItem *item);

// ---- drops

// Drops local files on the form's window over the control, as the window
// system delivers a drop.
void DropFiles(TControl *over, const std::vector<std::string> &paths);

// ---- modal dialogs

// A modal dialog as the test finds it.
class Dialog {
public:
    virtual ~Dialog() = default;
    // Whether this is the form's own window, shown modally.
    virtual bool Is(const TForm *form) const = 0;
    virtual bool Visible() const = 0;
    // Whether the dialog's frame is centred on the screen's work area, give
    // or take tolerance pixels in all.
    virtual bool Centred(int tolerance) const = 0;
    virtual std::string Caption() const = 0;
    // A message dialog's message; empty for other dialogs.
    virtual std::string Text() const = 0;
    virtual std::vector<std::string> Buttons() const = 0;
    virtual std::string DefaultButton() const = 0;
    // Clicks the button with this caption; false if there is none.
    virtual bool ClickButton(const std::string &caption) = 0;
    // A key press to the dialog's focused control (Enter, Escape); it may
    // take effect only once the answer has returned to the dialog's loop.
    virtual void Key(WORD key) = 0;
    // Closes it by its title bar's close box.
    virtual void Close() = 0;
    // Whether the dialog keeps a fixed size.
    virtual bool FixedSize() const = 0;
    virtual bool MaximiseIsTakenBack() = 0;
    // The open dialog: types path into its name box, as a user does, and
    // waits until the preview has settled on it; false if it never does.
    // text is what the preview says (the picture's size, or why the file
    // would be refused), its lines joined by newlines; picture whether it
    // shows one.
    virtual bool PreviewOf(const std::string &path, std::string &text, bool &picture) = 0;
    // An open dialog: types path into its name box, as a user does; false if
    // it has none. Enter then opens it.
    virtual bool TypeName(const std::string &path) = 0;
    // Saves a picture of the dialog; false when it cannot.
    virtual bool SaveShot(const std::string &path) = 0;
};

// Answers the modal dialogs that open while it lives, in order: each act is
// called with the dialog once it is up and active. A dialog still open after
// the safety time is closed and the test fails instead of hanging.
class ModalAnswers {
public:
    using Act = std::function<void(Dialog &dialog)>;
    explicit ModalAnswers(std::vector<Act> acts, int safetyMs = 10000);
    ~ModalAnswers();
    int answered() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// What a message dialog showed, and a click on one of its buttons.
struct DialogSeen {
    std::string caption, text;
    std::vector<std::string> buttons;
    std::string defaultButton;
    bool seen = false;
};
ModalAnswers::Act Record(DialogSeen &seen, const std::string &clickButton);
ModalAnswers::Act Press(const std::string &buttonCaption);

// ---- pictures

// Saves a picture of the form's window; false when it cannot. The file type
// is the toolkit's (BMP on Windows, PNG elsewhere): pass the name without
// an extension, and the name written comes back in written.
bool SaveShot(TForm *form, const std::string &pathWithoutExtension, std::string *written = nullptr);
// How many different colours a saved picture holds (at most limit).
int ColoursIn(const std::string &path, int limit = 16);

}  // namespace driver
