// The message dialog, a dialog of our own, and the open dialogs, one with a
// picture preview, on Win32.
#include "vcl/Dialogs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "win32/Win32Access.h"
#include "win32/Win32Bridge.h"
// clang-format off
#include <commdlg.h>
#include <dlgs.h>
// clang-format on

namespace {

using vclwin::Scale;
using vclwin::W;

// The face both dialogs ask vclwin::FontFace for before making their 12 unit font.
const char *const kDesignFace = "ＭＳ Ｐゴシック";

// A dialog template with no controls, in memory: the controls are made at
// WM_INITDIALOG, laid out in pixels for the dialog's DPI.
std::vector<DWORD> EmptyTemplate(DWORD style, DWORD exStyle) {
    std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    // head points into the buffer of words, so it must be finished with before the push_backs
    // below, which may move that buffer.
    auto *head = reinterpret_cast<DLGTEMPLATE *>(words.data());
    head->style = style;
    head->dwExtendedStyle = exStyle;
    words.push_back(0);  // no menu
    words.push_back(0);  // the standard dialog class
    words.push_back(0);  // no title yet
    // A dialog template has to start on a DWORD boundary, which a vector of DWORD gives. The size
    // is rounded up: 9 words of header and 3 zero words are 24 bytes, so 6 DWORDs.
    std::vector<DWORD> aligned((words.size() * sizeof(WORD) + 3) / 4, 0);
    std::memcpy(aligned.data(), words.data(), words.size() * sizeof(WORD));
    return aligned;
}

// ---- MessageDlg

struct Question {
    // One call of Ask, living on its stack while the modal dialog runs; QuestionProc reaches it
    // through DWLP_USER.
    std::wstring text;
    std::wstring caption;
    TMsgDlgType type;
    TMsgDlgButtons buttons;
    // Made in LayOutQuestion once the dialog's DPI is known, and deleted by Ask after the dialog
    // has closed, since the controls draw with it until then.
    HFONT font = nullptr;
};

// Ties a bit of TMsgDlgButtons to the control id, the caption and the answer of its button.
struct Choice {
    unsigned button;
    int id;
    const wchar_t *caption;
    int result;
};
// The order here is the order of the buttons from left to right, and the first one shown takes the
// focus when there is no default button.
const Choice kChoices[] = {{mbYes, IDYES, L"はい(&Y)", mrYes},
                           {mbNo, IDNO, L"いいえ(&N)", mrNo},
                           {mbOK, IDOK, L"OK", mrOk},
                           {mbCancel, IDCANCEL, L"キャンセル", mrCancel}};

const wchar_t *CaptionOf(TMsgDlgType type) {
    switch (type) {
        case mtWarning:
            return L"警告";
        case mtError:
            return L"エラー";
        case mtInformation:
            return L"情報";
        case mtConfirmation:
            return L"確認";
    }
    return L"";
}

LPCWSTR IconOf(TMsgDlgType type) {
    switch (type) {
        case mtWarning:
            return IDI_WARNING;
        case mtError:
            return IDI_ERROR;
        case mtInformation:
            return IDI_INFORMATION;
        case mtConfirmation:
            return IDI_QUESTION;
    }
    return IDI_APPLICATION;
}

// Escape, and the close box, answer Cancel, or else No, or else OK.
int EscapeAnswer(TMsgDlgButtons buttons) {
    if (buttons & mbCancel) return mrCancel;
    if (buttons & mbNo) return mrNo;
    if (buttons & mbOK) return mrOk;
    // A set with none of the three, such as mbYes alone, still gets an answer.
    return mrCancel;
}

// Fills the empty dialog and sizes it. The order matters: the font is needed to measure the text,
// the text and the row of buttons give the client size, and only then can the window be sized and
// centred.
void LayOutQuestion(HWND dialog, Question &q) {
    const UINT dpi = vclwin::DpiOfWindow(dialog);
    q.font = vclwin::MakeFont(vclwin::FontFace(kDesignFace), 12, dpi);
    SetWindowTextW(dialog, q.caption.c_str());
    SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(q.font), FALSE);
    const int margin = Scale(12, dpi), iconSize = Scale(32, dpi), gap = Scale(8, dpi);
    const int buttonHeight = Scale(25, dpi);
    HINSTANCE instance = vclwin::Instance();

    HWND icon = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE | SS_ICON, margin, margin, iconSize,
                                iconSize, dialog, nullptr, instance, nullptr);
    // LR_SHARED leaves the stock icon with the system, so nothing here destroys it.
    SendMessageW(icon, STM_SETICON,
                 reinterpret_cast<WPARAM>(
                     LoadImageW(nullptr, IconOf(q.type), IMAGE_ICON, iconSize, iconSize, LR_SHARED)),
                 0);

    // The sentence, then the reason and the kept copy below it, wrapped to
    // a width that keeps a long path readable.
    HDC dc = GetDC(dialog);
    // DrawTextW measures with the font selected in the DC, so it must be the one the control will
    // use. The old font goes back before the DC is released.
    HGDIOBJ old = SelectObject(dc, q.font);
    RECT text{0, 0, Scale(460, dpi), 0};
    // DT_CALCRECT draws nothing and sets text to the size needed. The other flags match the
    // SS_NOPREFIX and SS_EDITCONTROL styles of the control below, so that both break lines alike.
    DrawTextW(dc, q.text.c_str(), static_cast<int>(q.text.size()), &text,
              DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, old);
    ReleaseDC(dialog, dc);
    const int textLeft = margin + iconSize + Scale(12, dpi);
    // Short text is centred on the icon: 16 pixels of text beside a 32 pixel icon starts 8 below
    // the margin. Text taller than the icon starts level with its top.
    const int textTop = margin + std::max(0, (iconSize - static_cast<int>(text.bottom)) / 2);
    HWND message = CreateWindowExW(0, L"Static", q.text.c_str(),
                                   WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, textLeft,
                                   textTop, text.right + Scale(2, dpi), text.bottom, dialog,
                                   reinterpret_cast<HMENU>(INT_PTR{kMessageTextId}), instance, nullptr);
    SendMessageW(message, WM_SETFONT, reinterpret_cast<WPARAM>(q.font), FALSE);

    std::vector<const Choice *> shown;
    for (const Choice &c : kChoices)
        if (q.buttons & c.button) shown.push_back(&c);
    const int buttonWidth = Scale(75, dpi);
    // Two buttons of 75 with a gap of 8 take 158. The max keeps the gap count from going to -1
    // when no button is shown.
    const int row =
        static_cast<int>(shown.size()) * buttonWidth + std::max(0, static_cast<int>(shown.size()) - 1) * gap;
    // The wider of the text and the button row decides. At 96 dpi text starts at 56, so a text 200
    // wide needs 268, more than the 182 of two buttons with their margins.
    const int width = std::max<int>(textLeft + text.right + margin, row + 2 * margin);
    const int buttonsTop = std::max<int>(margin + iconSize, textTop + text.bottom) + Scale(16, dpi);
    const int height = buttonsTop + buttonHeight + margin;

    // OK goes before Yes. A set with neither, such as No and Cancel, has no default button and
    // keeps 0.
    const int defaultId = (q.buttons & mbOK) ? IDOK : (q.buttons & mbYes) ? IDYES : 0;
    // The buttons at the bottom right, as on the Linux build.
    int x = width - margin - row;
    HWND defaultButton = nullptr;
    for (const Choice *c : shown) {
        const DWORD style =
            WS_CHILD | WS_VISIBLE | WS_TABSTOP | (c->id == defaultId ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        HWND button =
            CreateWindowExW(0, L"Button", c->caption, style, x, buttonsTop, buttonWidth, buttonHeight, dialog,
                            reinterpret_cast<HMENU>(INT_PTR{c->id}), instance, nullptr);
        SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(q.font), FALSE);
        if (c->id == defaultId) defaultButton = button;
        x += buttonWidth + gap;
    }
    // The buttons were not in the template, so the dialog has to be told which one Enter stands
    // for.
    if (defaultId) SendMessageW(dialog, DM_SETDEFID, defaultId, 0);

    // Centred on the screen the dialog's owner is on.
    const SIZE outer = vclwin::OuterSizeFor(dialog, width, height, dpi);
    MONITORINFO monitor{};
    // GetMonitorInfoW fails unless the size is filled in first.
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(
        MonitorFromWindow(GetParent(dialog) ? GetParent(dialog) : dialog, MONITOR_DEFAULTTOPRIMARY),
        &monitor);
    const RECT &area = monitor.rcWork;
    // The work area leaves out the taskbar. Its left and top are added because a second monitor
    // does not start at 0, 0.
    SetWindowPos(dialog, nullptr, area.left + ((area.right - area.left) - outer.cx) / 2,
                 area.top + ((area.bottom - area.top) - outer.cy) / 2, outer.cx, outer.cy, SWP_NOZORDER);
    SetFocus(defaultButton ? defaultButton : GetDlgItem(dialog, shown.empty() ? 0 : shown.front()->id));
}

// Runs the message dialog: WM_INITDIALOG stores the Question and lays it out, WM_COMMAND turns a
// button into the answer. The catch keeps C++ exceptions from passing into the system code that
// calls this.
INT_PTR CALLBACK QuestionProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    try {
        if (vclwin::RefuseMaximise(dialog, msg, wParam)) {
            // A dialog procedure hands back a message's result through DWLP_MSGRESULT; the TRUE
            // returned only says that the message was handled.
            SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        switch (msg) {
            case WM_INITDIALOG:
                SetWindowLongPtrW(dialog, DWLP_USER, lParam);
                LayOutQuestion(dialog, *reinterpret_cast<Question *>(lParam));
                return FALSE;  // the focus is set
            case WM_COMMAND: {
                auto *q = reinterpret_cast<Question *>(GetWindowLongPtrW(dialog, DWLP_USER));
                // Until WM_INITDIALOG has stored the pointer, q is null. BN_CLICKED is 0, so the
                // IDCANCEL sent for Escape passes this test as well as a real click.
                if (!q || HIWORD(wParam) != BN_CLICKED) return FALSE;
                const int id = LOWORD(wParam);
                // Escape and the close box arrive as IDCANCEL.
                if (id == IDCANCEL && !(q->buttons & mbCancel)) {
                    EndDialog(dialog, EscapeAnswer(q->buttons));
                    return TRUE;
                }
                for (const Choice &c : kChoices) {
                    // An id whose button is not in this set is ignored, and the dialog stays open.
                    if (c.id == id && (q->buttons & c.button)) {
                        EndDialog(dialog, c.result);
                        return TRUE;
                    }
                }
                return FALSE;
            }
            default:
                return FALSE;
        }
    } catch (...) {
        return FALSE;
    }
}

}  // namespace

// Shows the dialog and returns when it is answered. q and form stay on this stack for the whole
// call, so the dialog can use them by pointer.
int vclwin::Ask(const std::string &message, const std::string &caption, TMsgDlgType type,
                TMsgDlgButtons buttons) {
    vclwin::InitWindowing();
    Question q{W(message), W(caption), type, buttons};
    std::vector<DWORD> form =
        EmptyTemplate(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, WS_EX_DLGMODALFRAME);
    const INT_PTR answer =
        DialogBoxIndirectParamW(vclwin::Instance(), reinterpret_cast<DLGTEMPLATE *>(form.data()),
                                vclwin::ActiveOwner(), QuestionProc, reinterpret_cast<LPARAM>(&q));
    if (q.font) DeleteObject(q.font);
    // DialogBoxIndirectParamW gives -1 or 0 when the dialog could not be shown, and that counts as
    // Escape. The results in kChoices must therefore be above 0 to reach the caller.
    if (answer <= 0) return EscapeAnswer(buttons);
    return static_cast<int>(answer);
}

// The caption follows from the type, and the last argument is ignored.
int MessageDlg(const std::string &message, TMsgDlgType type, TMsgDlgButtons buttons, int) {
    return vclwin::Ask(message, vclwin::U(CaptionOf(type)), type, buttons);
}

// ---- the open dialog

namespace {

// In the WM_APP range, which the system leaves to applications, so it does not clash with the
// messages of the standard dialog.
constexpr UINT kPreviewDone = WM_APP + 7;
constexpr UINT_PTR kTypedNameTimer = 1;
constexpr int kBox = 146;                // the preview's square, at 96 dpi
constexpr DWORD kNameBuffer = 1u << 18;  // characters: hundreds of long names

// One decode on a thread of its own. The thread holds this share and its
// own copy of the decoder, so nothing on the dialog's thread ever waits for
// it: a preview that goes away only raises the flag and lets go.
struct PreviewJob {
    // Atomic because the dialog's thread raises it without the mutex while the decoder may be
    // reading it.
    std::atomic<bool> cancel{false};
    // Guards receiver, and the handover of result and cancelled from the worker to Finished.
    std::mutex mutex;
    HWND receiver = nullptr;  // under mutex; nullptr once the dialog is gone
    std::wstring path;
    TPreview result;
    // What cancel was when the decode ended. It tells Finished that the result may have been cut
    // short, even if its path is wanted again.
    bool cancelled = false;
};

// The preview's state for one run of the open dialog. It lives on the stack of Execute and is used
// on the dialog's thread alone; a worker gets copies and its share of the job, never a pointer to
// this.
struct PreviewState {
    TPreviewDecoder decoder;
    HWND dialog = nullptr;  // the child dialog that holds the preview
    HFONT font = nullptr;
    // The bitmap the picture control shows now. It is owned here and replaced in Show.
    HBITMAP picture = nullptr;
    // The path last asked for, whether or not it is a file. Finished compares a job with it to see
    // whether the result still counts.
    std::wstring wanted;
    std::vector<std::wstring> lastNames;  // the names in the name box at the last look
    std::shared_ptr<PreviewJob> job;      // the decode in flight, if any

    ~PreviewState() {
        if (picture) DeleteObject(picture);
        if (font) DeleteObject(font);
    }

    bool IsFile(const std::wstring &path) const {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    // Asks for the preview of a path. At most one job is held at a time: if one is running it is
    // only told to stop, and Finished starts the new path when that job reports back.
    void Request(const std::wstring &path) {
        // The timer asks again and again, so an unchanged path must not restart the decode.
        if (path == wanted) return;
        wanted = path;
        Show(TPreview{});
        if (job) job->cancel = true;  // its file is no longer wanted
        // A folder or a missing file leaves the preview blank, as cleared above.
        if (!IsFile(path)) return;
        SetDlgItemTextW(dialog, kPreviewNoteId, L"読み込み中…");
        if (!job) Start(path);
    }

    // Expects job to be empty: Request checks that, and Finished has moved the old one out.
    void Start(const std::wstring &path) {
        job = std::make_shared<PreviewJob>();
        job->receiver = dialog;
        job->path = path;
        RECT box{};
        GetClientRect(GetDlgItem(dialog, kPreviewPictureId), &box);
        // The largest square inside the control, less 2 pixels: 150 by 138 gives 136. It is kept
        // at 1 or more so that the decoder does not get an empty box.
        const int side = std::max<int>(1, std::min<int>(box.right, box.bottom) - 2);
        // The captures are copies, not this, because the thread is detached and may outlive the
        // dialog and its PreviewState.
        std::thread([job = job, decoder = decoder, file = vclwin::U(path), side] {
            TPreview preview;
            try {
                preview = decoder(file, side, side, job->cancel);
            } catch (...) {
                // An exception leaving a thread would end the program, so a failed decode becomes
                // a note in the preview.
                preview = TPreview{};
                preview.note = "プレビューを作れません";
            }
            // Held until the message is posted, so that Closing cannot clear receiver between the
            // test and the post. The decode itself runs without the lock.
            std::lock_guard<std::mutex> lock(job->mutex);
            job->result = std::move(preview);
            job->cancelled = job->cancel;
            if (job->receiver) PostMessageW(job->receiver, kPreviewDone, 0, 0);
        }).detach();
    }

    // Takes over a finished job on the dialog's thread, after kPreviewDone.
    void Finished() {
        if (!job) return;
        // Moving the job out frees the place for Start below. done is declared before the lock, so
        // the mutex is released before the job can be destroyed.
        std::shared_ptr<PreviewJob> done = std::move(job);
        std::lock_guard<std::mutex> lock(done->mutex);
        // Both tests are needed. If the user goes from A to B and back to A during one decode, the
        // path matches but the job was cancelled, so A is decoded again.
        if (done->path == wanted && !done->cancelled)
            Show(done->result);
        else if (IsFile(wanted))
            Start(wanted);  // the selection moved on while this one was decoded
    }

    // Puts the note and the picture into their controls. A preview without pixels leaves bitmap
    // null, which takes the old picture away; Request relies on this.
    void Show(const TPreview &preview) {
        std::wstring note;
        if (preview.width > 0)
            note = std::to_wstring(preview.width) + L" × " + std::to_wstring(preview.height) + L" ピクセル";
        if (!preview.note.empty()) note += (note.empty() ? L"" : L"\r\n") + W(preview.note);
        SetDlgItemTextW(dialog, kPreviewNoteId, note.c_str());
        HBITMAP bitmap = nullptr;
        const size_t bytes = size_t(preview.shownWidth) * size_t(preview.shownHeight) * 3;
        // A buffer too short for its stated size gives no picture, rather than a read past its
        // end.
        if (preview.shownWidth > 0 && preview.shownHeight > 0 && preview.rgb.size() >= bytes) {
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = preview.shownWidth;
            info.bmiHeader.biHeight = -preview.shownHeight;  // top row first
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 24;
            info.bmiHeader.biCompression = BI_RGB;
            void *bits = nullptr;
            bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
            if (bitmap) {
                // Rows of a DIB are padded to 4 bytes while those of rgb are packed: 50 pixels are
                // 150 bytes in rgb and 152 in the bitmap.
                const size_t stride = (size_t(preview.shownWidth) * 3 + 3) & ~size_t{3};
                auto *out = static_cast<unsigned char *>(bits);
                for (int y = 0; y < preview.shownHeight; ++y) {
                    const unsigned char *in = preview.rgb.data() + size_t(y) * preview.shownWidth * 3;
                    unsigned char *row = out + size_t(y) * stride;
                    for (int x = 0; x < preview.shownWidth; ++x) {
                        // The source is in the order red, green, blue, and a 24 bit DIB wants blue
                        // first.
                        row[x * 3] = in[x * 3 + 2];
                        row[x * 3 + 1] = in[x * 3 + 1];
                        row[x * 3 + 2] = in[x * 3];
                    }
                }
                GdiFlush();
            }
        }
        HWND picture = GetDlgItem(dialog, kPreviewPictureId);
        auto previous = reinterpret_cast<HBITMAP>(
            SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
        // A copy the control made of the last picture is ours to free too.
        if (previous && previous != this->picture) DeleteObject(previous);
        // Deleted only now that the control holds the new bitmap, so it never draws with a dead
        // handle.
        if (this->picture) DeleteObject(this->picture);
        this->picture = bitmap;
        InvalidateRect(picture, nullptr, TRUE);
    }

    // Cuts the running job loose when the dialog is destroyed. Afterwards the worker posts
    // nothing, and its own share keeps the job alive until it ends.
    void Closing() {
        if (!job) return;
        std::lock_guard<std::mutex> lock(job->mutex);
        job->receiver = nullptr;
        job->cancel = true;
    }
};

// The names in the dialog's name box: one name, or several in quotes.
std::vector<std::wstring> BoxNames(const std::wstring &typed) {
    std::vector<std::wstring> names;
    if (typed.empty() || typed[0] != L'"') {
        if (!typed.empty()) names.push_back(typed);
        return names;
    }
    // Takes the text between pairs of quotes: "a.jpg" "b.jpg" gives two names. A last quote with
    // no partner, as while typing, ends the search and its text is dropped.
    for (size_t at = 0; (at = typed.find(L'"', at)) != std::wstring::npos;) {
        const size_t end = typed.find(L'"', at + 1);
        if (end == std::wstring::npos) break;
        names.push_back(typed.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return names;
}

// The file the user chose last: the name new to the name box since the last
// look, or its only one; typed names count too.
std::wstring SelectedPath(HWND explorer, std::vector<std::wstring> &lastNames) {
    std::wstring folder(MAX_PATH * 4, L'\0');
    const LRESULT folderLength =
        SendMessageW(explorer, CDM_GETFOLDERPATH, folder.size(), reinterpret_cast<LPARAM>(folder.data()));
    std::wstring typed(kNameBuffer, L'\0');
    const LRESULT typedLength =
        SendMessageW(explorer, CDM_GETSPEC, typed.size(), reinterpret_cast<LPARAM>(typed.data()));
    // The length returned counts the closing zero, so 6 means the 5 characters of a.jpg. A failure
    // or an empty box comes to 0.
    typed.resize(typedLength > 1 ? static_cast<size_t>(typedLength) - 1 : 0);
    folder.resize(folderLength > 1 ? static_cast<size_t>(folderLength) - 1 : 0);
    const std::vector<std::wstring> names = BoxNames(typed);
    std::wstring name;
    for (const std::wstring &candidate : names) {
        // The first name not there at the last look wins: after a, the names a and b give b.
        if (std::find(lastNames.begin(), lastNames.end(), candidate) == lastNames.end()) {
            name = candidate;
            break;
        }
    }
    // Nothing is new. With the same count the selection has not changed and the result is empty;
    // if names were taken away, as from a and b to a, the first one left is used.
    if (name.empty() && !names.empty())
        name = names.size() == lastNames.size() ? std::wstring() : names.front();
    // Each look uses up the change, so the timer and the notifications must share one list.
    lastNames = names;
    if (name.empty()) return {};
    // A name with a drive or a network path is already complete and must not be put behind the
    // folder.
    if (name.size() > 1 && (name[1] == L':' || (name[0] == L'\\' && name[1] == L'\\'))) return name;
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    return folder + name;
}

// The hook for the child dialog, run on the dialog's thread. GetParent(dialog) is the open dialog
// itself, the window that answers the CDM_ messages.
UINT_PTR CALLBACK PreviewHook(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    try {
        auto *state = reinterpret_cast<PreviewState *>(GetWindowLongPtrW(dialog, DWLP_USER));
        switch (msg) {
            case WM_INITDIALOG: {
                auto *ofn = reinterpret_cast<OPENFILENAMEW *>(lParam);
                // In this message lParam is the OPENFILENAMEW from Execute, whose lCustData
                // carries the state. Until it is stored below, state is null for the other
                // messages.
                state = reinterpret_cast<PreviewState *>(ofn->lCustData);
                SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
                state->dialog = dialog;
                const UINT dpi = vclwin::DpiOfWindow(dialog);
                state->font = vclwin::MakeFont(vclwin::FontFace(kDesignFace), 12, dpi);
                SendDlgItemMessageW(dialog, kPreviewNoteId, WM_SETFONT, reinterpret_cast<WPARAM>(state->font),
                                    FALSE);
                // A name typed into the box is previewed as soon as it names
                // a file; the dialog reports no change for typing.
                SetTimer(dialog, kTypedNameTimer, 300, nullptr);
                return TRUE;
            }
            case WM_TIMER: {
                if (!state || wParam != kTypedNameTimer) return 0;
                const std::wstring path = SelectedPath(GetParent(dialog), state->lastNames);
                // A half typed name is no file yet and leaves the present preview alone, whereas a
                // selection below is requested even if it is a folder, which blanks the preview.
                if (!path.empty() && state->IsFile(path)) state->Request(path);
                return TRUE;
            }
            case WM_NOTIFY: {
                if (!state) return 0;
                const auto *notice = reinterpret_cast<const OFNOTIFYW *>(lParam);
                switch (notice->hdr.code) {
                    case CDN_INITDONE:
                    case CDN_SELCHANGE:
                    case CDN_FOLDERCHANGE:
                        // A file of the same name in the new folder would otherwise pass for one
                        // already seen.
                        if (notice->hdr.code == CDN_FOLDERCHANGE) state->lastNames.clear();
                        if (const std::wstring path = SelectedPath(GetParent(dialog), state->lastNames);
                            !path.empty())
                            state->Request(path);
                        break;
                    default:
                        break;
                }
                return 0;
            }
            case kPreviewDone:
                if (state) state->Finished();
                return TRUE;
            case WM_DESTROY:
                KillTimer(dialog, kTypedNameTimer);
                // Must happen while the window still exists, so that no worker posts to a handle
                // that is gone.
                if (state) state->Closing();
                return 0;
            default:
                return 0;
        }
    } catch (...) {
        return 0;
    }
}

// The child dialog beside the standard controls: the standard ones go
// where stc32 is, the preview to its right.
std::vector<DWORD> PreviewTemplate() {
    std::vector<WORD> words;
    // Copies whole words, so the size must be even, as the 18 bytes of both template structures
    // are.
    auto add = [&](const void *data, size_t bytes) {
        const auto *w = static_cast<const WORD *>(data);
        words.insert(words.end(), w, w + bytes / sizeof(WORD));
    };
    // Each control must start on a DWORD boundary. The header and font come to 26 words and need
    // no padding; the first control adds 13, making 39, so one zero goes in before the next.
    auto align = [&] {
        if (words.size() % 2) words.push_back(0);
    };
    auto string = [&](const wchar_t *text) {
        for (const wchar_t *c = text; *c; ++c) words.push_back(static_cast<WORD>(*c));
        words.push_back(0);
    };
    DLGTEMPLATE head{};
    // DS_SETFONT makes the system read a point size and a face after the title, so those two must
    // follow below. WS_CHILD and DS_CONTROL let the form sit inside the open dialog.
    head.style = WS_CHILD | WS_CLIPSIBLINGS | DS_3DLOOK | DS_CONTROL | DS_SETFONT;
    // Must equal the number of entries in items, or the system misreads the template.
    head.cdit = 3;
    head.cx = 110;
    head.cy = 150;
    add(&head, sizeof head);
    words.push_back(0);  // no menu
    words.push_back(0);  // the dialog class
    words.push_back(0);  // no title
    words.push_back(9);  // the dialog's font, for its units
    string(L"MS Shell Dlg");
    struct Item {
        DWORD style;
        short x, y, cx, cy;
        WORD id;
    };
    const Item items[] = {
        {WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 1, 150, stc32},
        {WS_CHILD | WS_VISIBLE | SS_BITMAP | SS_CENTERIMAGE | SS_SUNKEN, 6, 14, 100, 92,
         static_cast<WORD>(kPreviewPictureId)},
        {WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, 6, 110, 100, 40,
         static_cast<WORD>(kPreviewNoteId)},
    };
    for (const Item &item : items) {
        align();
        DLGITEMTEMPLATE t{};
        t.style = item.style;
        t.x = item.x;
        t.y = item.y;
        t.cx = item.cx;
        t.cy = item.cy;
        t.id = item.id;
        add(&t, sizeof t);
        // 0xFFFF says that the next word is the number of a built-in window class, not the start
        // of a class name.
        words.push_back(0xFFFF);
        words.push_back(0x0082);  // STATIC
        words.push_back(0);       // no text
        words.push_back(0);       // no creation data
    }
    std::vector<DWORD> aligned((words.size() * sizeof(WORD) + 3) / 4, 0);
    std::memcpy(aligned.data(), words.data(), words.size() * sizeof(WORD));
    return aligned;
}

// "label|a;b|label|c" as the dialog takes it: pairs of zero-ended strings.
std::wstring FilterOf(const std::string &filter) {
    std::wstring result = W(filter);
    for (wchar_t &c : result)
        if (c == L'|') c = L'\0';
    // One zero ends the last string and the other ends the list, so "Text|*.txt" becomes Text,
    // zero, *.txt, zero, zero.
    result.push_back(L'\0');
    result.push_back(L'\0');
    return result;
}

}  // namespace

// Shows the dialog and fills files_ with full paths. On cancel or failure it returns false and
// files_ keeps what it had.
bool TOpenDialog::Execute() {
    vclwin::InitWindowing();
    // ofn holds bare pointers to filter, title, names, form and state, so all of them must live
    // until GetOpenFileNameW returns.
    const std::wstring filter = FilterOf(filter_);
    const std::wstring title = W(title_);
    std::vector<wchar_t> names(kNameBuffer, L'\0');
    // Without a decoder the dialog is shown plain, with no hook and no template.
    const TPreviewDecoder *decoder = PreviewDecoder();
    PreviewState state;
    if (decoder) state.decoder = *decoder;
    std::vector<DWORD> form = PreviewTemplate();

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    if (auto *owner = dynamic_cast<TForm *>(Owner())) ofn.hwndOwner = VclBackend::NativeOf(owner).window;
    // A hidden form makes a poor owner for a modal dialog, so the active one takes its place.
    if (!ofn.hwndOwner || !IsWindowVisible(ofn.hwndOwner)) ofn.hwndOwner = vclwin::ActiveOwner();
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    if (!title.empty()) ofn.lpstrTitle = title.c_str();
    ofn.lpstrFile = names.data();
    ofn.nMaxFile = kNameBuffer;
    // OFN_EXPLORER separates several names by zeros, which the loop at the end relies on.
    // OFN_ENABLESIZING keeps the dialog resizable even with a hook or multiple selection.
    ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ENABLESIZING;
    if (options_ & ofHideReadOnly) ofn.Flags |= OFN_HIDEREADONLY;
    if (options_ & ofAllowMultiSelect) ofn.Flags |= OFN_ALLOWMULTISELECT;
    if (decoder) {
        ofn.Flags |= OFN_ENABLEHOOK | OFN_ENABLETEMPLATEHANDLE;
        // With OFN_ENABLETEMPLATEHANDLE this field is read as a pointer to a template in memory,
        // not as a module.
        ofn.hInstance = reinterpret_cast<HINSTANCE>(form.data());
        ofn.lpfnHook = PreviewHook;
        ofn.lCustData = reinterpret_cast<LPARAM>(&state);
    }
    if (!GetOpenFileNameW(&ofn)) return false;

    // One full path, or the folder and then each name.
    files_->Clear();
    const wchar_t *first = names.data();
    // Just past the first string. One file leaves a second zero here, as names ends in two;
    // several files have the first name here, after the folder.
    const wchar_t *next = first + lstrlenW(first) + 1;
    if (!(options_ & ofAllowMultiSelect) || *next == L'\0') {
        files_->Add(vclwin::U(first));
        return true;
    }
    std::wstring folder = first;
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    // Steps from name to name until the empty string that ends the list: C:\pics, a.jpg, b.jpg
    // adds C:\pics\a.jpg and C:\pics\b.jpg.
    for (; *next; next += lstrlenW(next) + 1) files_->Add(vclwin::U(folder + next));
    return true;
}
