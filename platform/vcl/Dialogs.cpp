#include "vcl/Dialogs.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "vcl/Controls.h"
#include "vcl/Forms.h"
#include "vcl/QtBridge.h"

namespace {

using vclqt::Q;

QString CaptionOf(TMsgDlgType type) {
    switch (type) {
        case mtWarning:
            return QStringLiteral("警告");
        case mtError:
            return QStringLiteral("エラー");
        case mtInformation:
            return QStringLiteral("情報");
        case mtConfirmation:
            return QStringLiteral("確認");
    }
    return {};
}

QMessageBox::Icon IconOf(TMsgDlgType type) {
    switch (type) {
        case mtWarning:
            return QMessageBox::Warning;
        case mtError:
            return QMessageBox::Critical;
        case mtInformation:
            return QMessageBox::Information;
        case mtConfirmation:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// Qt's filters from "label|a;b|label|c": each label followed by its
// patterns in the brackets Qt reads them from.
QStringList NameFilters(const std::string &filter, QStringList &labels) {
    const QStringList parts = Q(filter).split(u'|');
    QStringList result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        result << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
        labels << parts[i];
    }
    return result;
}

// The picture preview beside the dialog's file list: the size of the
// selected picture and the picture scaled to fit.
class PicturePreview : public QWidget {
public:
    explicit PicturePreview(QWidget *parent) : QWidget(parent), size_(new QLabel), picture_(new QLabel) {
        setObjectName("PicturePreview");
        auto *layout = new QVBoxLayout(this);
        size_->setAlignment(Qt::AlignCenter);
        picture_->setAlignment(Qt::AlignCenter);
        picture_->setFixedSize(150, 150);
        picture_->setFrameShape(QFrame::StyledPanel);
        layout->addWidget(size_);
        layout->addWidget(picture_);
        layout->addStretch();
    }

    void ShowFile(const QString &path) {
        QImageReader reader(path);
        const QImage image = reader.read();
        if (image.isNull()) {
            size_->clear();
            picture_->clear();
            return;
        }
        size_->setText(QStringLiteral("(%1 x %2)").arg(image.width()).arg(image.height()));
        QImage shown = image;
        if (shown.width() > picture_->width() || shown.height() > picture_->height())
            shown =
                image.scaled(picture_->size() - QSize(4, 4), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        picture_->setPixmap(QPixmap::fromImage(shown));
    }

private:
    QLabel *size_;
    QLabel *picture_;
};

}  // namespace

int MessageDlg(const std::string &message, TMsgDlgType type, TMsgDlgButtons buttons, int) {
    QMessageBox box(IconOf(type), CaptionOf(type), Q(message));
    box.setObjectName("MessageDlg");
    struct Choice {
        unsigned button;
        QMessageBox::StandardButton standard;
        const char *caption;
        int result;
    };
    // Relabelled standard buttons keep their roles, so Escape and Enter work.
    const Choice choices[] = {{mbYes, QMessageBox::Yes, "はい(&Y)", mrYes},
                              {mbNo, QMessageBox::No, "いいえ(&N)", mrNo},
                              {mbOK, QMessageBox::Ok, "OK", mrOk},
                              {mbCancel, QMessageBox::Cancel, "キャンセル", mrCancel}};
    for (const Choice &c : choices)
        if (buttons & c.button) box.addButton(c.standard)->setText(QString::fromUtf8(c.caption));
    if (buttons & mbOK)
        box.setDefaultButton(QMessageBox::Ok);
    else if (buttons & mbYes)
        box.setDefaultButton(QMessageBox::Yes);
    if (buttons & mbCancel)
        box.setEscapeButton(QMessageBox::Cancel);
    else if (buttons & mbNo)
        box.setEscapeButton(QMessageBox::No);
    box.setWindowModality(Qt::ApplicationModal);
    const int answer = box.exec();
    for (const Choice &c : choices)
        if (answer == c.standard) return c.result;
    return mrCancel;
}

TOpenPictureDialog::TOpenPictureDialog(TComponent *owner)
    : TComponent(owner), files_(std::make_unique<TStringList>()) {}

TOpenPictureDialog::~TOpenPictureDialog() = default;

bool TOpenPictureDialog::Execute() {
    QWidget *parent = nullptr;
    if (auto *form = dynamic_cast<TForm *>(Owner())) parent = form->Widget();
    // Qt's own dialog, since a native one cannot take the preview.
    QFileDialog dialog(parent);
    dialog.setObjectName("OpenPictureDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(options_ & ofAllowMultiSelect ? QFileDialog::ExistingFiles
                                                     : QFileDialog::ExistingFile);
    QStringList labels;
    dialog.setNameFilters(NameFilters(filter_, labels));
    // The labels are shown exactly as given; Qt would fold their blanks.
    // It picks a filter by its index, never by the text shown.
    if (auto *types = dialog.findChild<QComboBox *>("fileTypeCombo"))
        for (int i = 0; i < types->count() && i < labels.size(); ++i) types->setItemText(i, labels[i]);
    auto *preview = new PicturePreview(&dialog);
    if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()))
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview, &PicturePreview::ShowFile);
    if (dialog.exec() != QDialog::Accepted) return false;
    files_->Clear();
    for (const QString &path : dialog.selectedFiles()) files_->Add(QFile::encodeName(path).toStdString());
    return true;
}
