// The standard message dialog and the file-open dialogs, plain and with a
// picture preview.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Classes.h"

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };
enum : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };
using TMsgDlgButtons = unsigned;

// Modal, centred on the screen. The default button is OK or else Yes;
// Escape answers Cancel or else No. Returns mrYes (6), mrNo (7), mrOk (1) or
// mrCancel (2).
int MessageDlg(const std::string &message, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext);

enum : unsigned { ofHideReadOnly = 1, ofAllowMultiSelect = 2 };
using TOpenOptions = unsigned;

// What the open dialog's preview shows for a file.
struct TPreview {
    int width = 0;  // the picture's own size in pixels; 0 when not known
    int height = 0;
    // The picture scaled down to fit the box asked for, as rows of red,
    // green and blue bytes, top row first; empty when none is shown.
    int shownWidth = 0;
    int shownHeight = 0;
    std::vector<unsigned char> rgb;
    std::string note;  // shown with it: why there is no picture, for one
};
// Makes the preview of path to fit boxWidth x boxHeight. Called off the
// window's thread; nothing waits for it. cancel is raised when the result is
// no longer wanted (the dialog closed, another file was chosen): the decoder
// should then give up as soon as it can, with any result.
using TPreviewDecoder = std::function<TPreview(const std::string &path, int boxWidth, int boxHeight,
                                               const std::atomic<bool> &cancel)>;

// The file-open dialog: one file, or several with ofAllowMultiSelect.
class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent *owner);
    ~TOpenDialog() override;
    // The caption; empty for the toolkit's own.
    void SetTitle(const std::string &title) { title_ = title; }
    const std::string &Title() const { return title_; }
    // "label|patterns|label|patterns", patterns separated by ";".
    void SetFilter(const std::string &filter) { filter_ = filter; }
    const std::string &Filter() const { return filter_; }
    void SetOptions(TOpenOptions options) { options_ = options; }
    TOpenOptions Options() const { return options_; }
    // False when the user cancels; otherwise Files holds the chosen paths.
    bool Execute();
    TStrings *Files() const { return files_.get(); }
    // The first chosen path; empty before a choice.
    std::string FileName() const { return files_->Count() ? files_->Strings(0) : std::string(); }

protected:
    // What the dialog previews files with; nullptr for no preview.
    virtual const TPreviewDecoder *PreviewDecoder() const { return nullptr; }

private:
    std::string title_;
    std::string filter_;
    TOpenOptions options_ = 0;
    std::unique_ptr<TStringList> files_;
};

// The open dialog with a picture preview beside its list.
class TOpenPictureDialog : public TOpenDialog {
public:
    using TOpenDialog::TOpenDialog;
    // The dialog previews the file in focus, or the name typed, through
    // decoder; without one it shows no preview.
    void SetPreviewDecoder(TPreviewDecoder decoder) { decoder_ = std::move(decoder); }

protected:
    const TPreviewDecoder *PreviewDecoder() const override { return decoder_ ? &decoder_ : nullptr; }

private:
    TPreviewDecoder decoder_;
};
