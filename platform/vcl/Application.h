// The application object: start-up, the program's forms, the message loop,
// the worker for long work, and the exception display.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/SysUtils.h"

class TForm;
struct VclBackend;

// Paths and arguments as the program was started with them; argument 0 is
// the program itself.
int ParamCount();
std::string ParamStr(int index);
// Replaces the arguments ParamStr returns.
void SetCommandLine(int argc, const char *const *argv);

class TApplication : public TComponent {
public:
    // Keeps a copy of the arguments before the toolkit, which may remove its
    // own options from argv, ever sees them.
    TApplication(int argc, char **argv);
    ~TApplication() override;

    // Also loads the toolkit's own Japanese texts (dialogs, context menus).
    void Initialize();
    // Whether Initialize found and installed the toolkit's Japanese texts.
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
    // messages, and returns what work returned once it is done and the thread
    // joined. An exception from work is rethrown here.
    template <class Work>
    std::invoke_result_t<Work &> RunInWorker(Work work) {
        using Result = std::invoke_result_t<Work &>;
        if constexpr (std::is_void_v<Result>) {
            RunOnWorker(work);
        } else {
            std::optional<Result> result;
            RunOnWorker([&] { result.emplace(work()); });
            return std::move(*result);
        }
    }

    // The exception display: an error box titled with the application title.
    void ShowException(const Exception &exception);
    // The text the exception display shows for a message.
    static std::string ExceptionText(const std::string &message);

private:
    friend class TForm;
    friend struct VclBackend;
    void FormCreated(TForm *form);
    // Back end: the error box itself.
    void ShowError(const std::string &message);
    // Back end: the thread and the wait that goes on processing messages.
    void RunOnWorker(const std::function<void()> &work);

    struct Native;  // the toolkit's application, per back end
    std::unique_ptr<Native> native_;
    std::string title_;
    TIcon icon_;
    TForm *mainForm_ = nullptr;
    bool running_ = false;
    bool terminated_ = false;
    bool standardTexts_ = false;
};

extern TApplication *Application;
