// Forms and the application object.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/SysUtils.h"

class TMainMenu;
class TApplication;
class FormWidget;
class QEventLoop;
class QSize;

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
    void SetKeyPreview(bool on) { keyPreview_ = on; }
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
    friend class FormWidget;
    TForm(TComponent *owner, FormWidget *window);
    bool CloseQuery();  // false when OnClose keeps the form open
    void ApplyOuterSize();
    QSize WindowSizeOf(int outerWidth, int outerHeight) const;
    void FocusFirstControl();

    TMainMenu *menu_ = nullptr;
    bool keyPreview_ = false;
    TPosition position_ = poDesigned;
    TFormBorderStyle borderStyle_ = bsSizeable;
    int outerWidth_ = -1, outerHeight_ = -1;
    int minOuterWidth_ = -1, minOuterHeight_ = -1;
    int modalResult_ = mrNone;
    QEventLoop *modalLoop_ = nullptr;
};

// Paths and arguments as the program was started with them; argument 0 is
// the program itself.
int ParamCount();
std::string ParamStr(int index);
// Replaces the arguments ParamStr returns.
void SetCommandLine(int argc, const char *const *argv);

class TApplication : public TComponent {
public:
    // Keeps a copy of the arguments before Qt, which removes its own options
    // from argv, ever sees them.
    TApplication(int argc, char **argv);
    ~TApplication() override;

    // Whether a window can be shown at all: the platform Qt will pick has a
    // display that answers. Asked before Initialize, which cannot start
    // without one.
    static bool DisplayAvailable();

    // Also loads Qt's own Japanese texts (dialogs, context menus).
    void Initialize();
    // Whether Initialize found and installed Qt's Japanese texts.
    bool StandardTextsLoaded() const { return standardTexts_; }
    const std::string &Title() const { return title_; }
    void SetTitle(const std::string &title) { title_ = title; }
    const TIcon &Icon() const { return icon_; }
    // The program's icon, for every window; a file or a resource path
    // starting with ":". After Initialize. False when it cannot be read.
    bool LoadIcon(const std::string &path);

    template <class T>
    void CreateForm(T *&reference) {
        T *form = new T(this);
        reference = form;
        FormCreated(form);
    }
    TForm *MainForm() const { return mainForm_; }

    // Runs the message loop until the main form closes.
    void Run();
    void Terminate();
    bool Terminated() const { return terminated_; }
    void ProcessMessages();
    // Runs work on a thread of its own while this thread goes on processing
    // messages, and returns once the work is done and the thread joined. An
    // exception from work is rethrown here.
    void RunInWorker(const std::function<void()> &work);
    // For tests: runs on the worker thread before each work, so that a test
    // can hold the work in progress.
    std::function<void()> OnWorkerStart;

    // The exception display: an error box titled with the application title.
    void ShowException(const Exception &exception);
    // The text the exception display shows for a message.
    static std::string ExceptionText(const std::string &message);

private:
    friend class TForm;
    void FormCreated(TForm *form);
    void ShowError(const std::string &message);

    std::vector<std::string> qtArgStore_;
    std::vector<char *> qtArgv_;
    int qtArgc_ = 0;
    std::string title_;
    TIcon icon_;
    TForm *mainForm_ = nullptr;
    bool running_ = false;
    bool terminated_ = false;
    bool ownsQt_ = false;
    bool standardTexts_ = false;
};

extern TApplication *Application;
