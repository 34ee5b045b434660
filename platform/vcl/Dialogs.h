// The standard message dialog and the file-open dialog with a picture
// preview.
#pragma once

#include <memory>
#include <string>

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

class TOpenPictureDialog : public TComponent {
public:
    explicit TOpenPictureDialog(TComponent *owner);
    ~TOpenPictureDialog() override;
    // "label|patterns|label|patterns", patterns separated by ";".
    void SetFilter(const std::string &filter) { filter_ = filter; }
    const std::string &Filter() const { return filter_; }
    void SetOptions(TOpenOptions options) { options_ = options; }
    TOpenOptions Options() const { return options_; }
    // False when the user cancels; otherwise Files holds the chosen paths.
    bool Execute();
    TStrings *Files() const { return files_.get(); }

private:
    std::string filter_;
    TOpenOptions options_ = 0;
    std::unique_ptr<TStringList> files_;
};
