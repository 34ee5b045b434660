// The application object's parts that every back end shares: the command
// line, form creation, the exception display's text, and the guard around
// event handlers.
#include "vcl/Application.h"

#include <atomic>
#include <cstdio>
#include <exception>

#include "vcl/Forms.h"
#include "vcl/Guarded.h"
#include "vcl/Seams.h"

TApplication *Application = nullptr;

namespace vclseam {

namespace {
std::atomic<Hooks *> installed{nullptr};
}  // namespace

void Install(Hooks *hooks) {
    installed.store(hooks, std::memory_order_relaxed);
}

Hooks *Installed() {
    return installed.load(std::memory_order_relaxed);
}

}  // namespace vclseam

namespace {

std::vector<std::string> &Params() {
    static std::vector<std::string> params;
    return params;
}

}  // namespace

namespace vcl {

void CallGuarded(const std::function<void()> &handler) {
    try {
        try {
            handler();
        } catch (const Exception &exception) {
            if (Application)
                Application->ShowException(exception);
            else
                std::fprintf(stderr, "%s\n", exception.Message().c_str());
        } catch (const std::exception &exception) {
            if (Application)
                Application->ShowException(Exception(exception.what()));
            else
                std::fprintf(stderr, "%s\n", exception.what());
        } catch (...) {
            if (Application)
                Application->ShowException(Exception("unknown exception"));
            else
                std::fprintf(stderr, "unknown exception\n");
        }
    } catch (...) {
        // The display itself failed (out of memory); the toolkit must still
        // never see it.
        std::fprintf(stderr, "exception while showing an exception\n");
    }
}

}  // namespace vcl

// ---- command line

int ParamCount() {
    return Params().empty() ? 0 : static_cast<int>(Params().size()) - 1;
}

std::string ParamStr(int index) {
    if (index < 0 || index >= static_cast<int>(Params().size())) return {};
    return Params()[index];
}

void SetCommandLine(int argc, const char *const *argv) {
    Params().assign(argv, argv + argc);
}

// ---- TApplication

void TApplication::FormCreated(TForm *form) {
    if (!mainForm_) mainForm_ = form;
    form->AfterConstruction();
}

// ---- the exception display

std::string TApplication::ExceptionText(const std::string &message) {
    // A message ending in anything above "." gets one. In UTF-8 the last
    // byte of any non-ASCII character is above it too, as the character is.
    std::string text = message;
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

void TApplication::ShowException(const Exception &exception) {
    ShowError(ExceptionText(exception.Message()));
}
