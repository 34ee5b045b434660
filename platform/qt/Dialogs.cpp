// The message dialog and the open dialogs, one with a preview, on Qt.
#include "vcl/Dialogs.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "qt/QtBridge.h"
#include "vcl/Controls.h"
#include "vcl/Forms.h"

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

// One decode on a thread of its own. The thread holds this share and its
// own copy of the decoder, so nothing on the window's thread ever waits for
// it: a preview that goes away only raises the flag and lets go.
struct PreviewJob {
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    class PicturePreview *receiver = nullptr;  // under mutex; nullptr once the preview is gone
};

// The picture preview beside the dialog's file list: the size of the
// selected picture, the picture scaled to fit, and a note. One file is
// decoded at a time; when the selection moves on, that decode is cancelled
// and the newest selection started once it has ended.
class PicturePreview : public QWidget {
public:
    PicturePreview(TPreviewDecoder decoder, QWidget *parent)
        : QWidget(parent),
          decoder_(std::move(decoder)),
          size_(new QLabel),
          picture_(new QLabel),
          note_(new QLabel) {
        setObjectName("PicturePreview");
        size_->setObjectName("PreviewSize");
        picture_->setObjectName("PreviewPicture");
        note_->setObjectName("PreviewNote");
        auto *layout = new QVBoxLayout(this);
        size_->setAlignment(Qt::AlignCenter);
        picture_->setAlignment(Qt::AlignCenter);
        picture_->setFixedSize(kBox + 4, kBox + 4);
        picture_->setFrameShape(QFrame::StyledPanel);
        note_->setWordWrap(true);
        note_->setFixedWidth(kBox + 4);
        note_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        layout->addWidget(size_);
        layout->addWidget(picture_);
        layout->addWidget(note_);
        layout->addStretch();
    }

    ~PicturePreview() override {
        if (!job_) return;
        std::lock_guard<std::mutex> lock(job_->mutex);
        job_->receiver = nullptr;
        job_->cancel = true;
    }

    // Shows path, or nothing when it names no file.
    void Request(const QString &path) {
        if (path == wanted_) return;
        wanted_ = path;
        ShowPreview({});
        if (job_) job_->cancel = true;  // its file is no longer wanted
        if (!QFileInfo(path).isFile()) return;
        note_->setText(QStringLiteral("読み込み中…"));
        if (!job_) Start(path);
    }

private:
    static constexpr int kBox = 146;

    void Start(const QString &path) {
        job_ = std::make_shared<PreviewJob>();
        job_->receiver = this;
        std::thread([job = job_, decoder = decoder_, path, file = QFile::encodeName(path).toStdString()] {
            TPreview preview;
            try {
                preview = decoder(file, kBox, kBox, job->cancel);
            } catch (...) {
                preview = TPreview{};
                preview.note = "プレビューを作れません";
            }
            const bool cancelled = job->cancel;
            std::lock_guard<std::mutex> lock(job->mutex);
            if (PicturePreview *receiver = job->receiver) {
                // Dropped unread if the receiver goes before it is delivered.
                QMetaObject::invokeMethod(
                    receiver,
                    [receiver, path, cancelled, preview = std::move(preview)] {
                        receiver->Finished(path, cancelled, preview);
                    },
                    Qt::QueuedConnection);
            }
        }).detach();
    }

    void Finished(const QString &path, bool cancelled, const TPreview &preview) {
        job_.reset();
        if (path == wanted_ && !cancelled) {
            ShowPreview(preview);
        } else if (QFileInfo(wanted_).isFile()) {
            Start(wanted_);  // the selection moved on while this one was decoded
        }
    }

    void ShowPreview(const TPreview &preview) {
        size_->setText(preview.width > 0
                           ? QStringLiteral("%1 × %2 ピクセル").arg(preview.width).arg(preview.height)
                           : QString());
        note_->setText(vclqt::Q(preview.note));
        const size_t bytes = size_t(preview.shownWidth) * size_t(preview.shownHeight) * 3;
        if (preview.shownWidth <= 0 || preview.shownHeight <= 0 || preview.rgb.size() < bytes) {
            picture_->clear();
            return;
        }
        const QImage image(preview.rgb.data(), preview.shownWidth, preview.shownHeight,
                           preview.shownWidth * 3, QImage::Format_RGB888);
        picture_->setPixmap(QPixmap::fromImage(image.copy()));
    }

    TPreviewDecoder decoder_;
    QLabel *size_;
    QLabel *picture_;
    QLabel *note_;
    QString wanted_;
    std::shared_ptr<PreviewJob> job_;  // the decode in flight, if any
};

// Qt's Japanese texts leave a folder's type in English ("Folder"); a
// file's type is its media type's comment, in the desktop's language.
class JapaneseTypes : public QFileIconProvider {
public:
    QString type(const QFileInfo &info) const override {
        if (info.isDir() && !info.isRoot()) return QStringLiteral("フォルダー");
        return QFileIconProvider::type(info);
    }
};

// Opening a folder still browses into it; a folder chosen among other
// entries is chosen too, for the image files under it.
class PictureFileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    void accept() override {
        const QStringList chosen = selectedFiles();
        bool folder = false, allThere = true;
        for (const QString &path : chosen) {
            const QFileInfo info(path);
            folder = folder || info.isDir();
            allThere = allThere && info.exists();
        }
        if (fileMode() == ExistingFiles && chosen.size() > 1 && folder && allThere) {
            chosen_ = chosen;
            QDialog::accept();
            return;
        }
        chosen_.clear();
        QFileDialog::accept();
    }
    // What was chosen: the entries themselves when folders were among them.
    QStringList Chosen() const { return chosen_.isEmpty() ? selectedFiles() : chosen_; }

protected:
    // Once laid out: the size column as wide as the widest size the model
    // writes (a little under 1024 of a unit, in the system's locale), with
    // the sort mark's room, where Qt's default cuts it; and the dialog as
    // wide as all its columns where the screen has room.
    void showEvent(QShowEvent *event) override {
        QFileDialog::showEvent(event);
        auto *details = findChild<QTreeView *>("treeView");
        if (sized_ || !details) return;
        sized_ = true;
        QHeaderView *header = details->header();
        const QFontMetrics metrics(details->font());
        const int wanted = metrics.horizontalAdvance(QLocale::system().formattedDataSize(1048453)) +
                           header->style()->pixelMetric(QStyle::PM_HeaderMarkSize) +
                           4 * header->style()->pixelMetric(QStyle::PM_HeaderMargin);
        if (header->sectionSize(1) < wanted) header->resizeSection(1, wanted);
        Widen(details);
    }

private:
    // The dialog as wide as the list's columns, never narrower than it is
    // and never wider than the screen, where the list scrolls instead.
    void Widen(QTreeView *details) {
        const QHeaderView *header = details->header();
        int columns = 0;
        for (int i = 0; i < header->count(); ++i) columns += header->sectionSize(i);
        const int more = columns + details->verticalScrollBar()->sizeHint().width() +
                         2 * details->frameWidth() - details->viewport()->width();
        const int room = screen() ? screen()->availableGeometry().width() - (frameGeometry().width() - width())
                                  : width() + more;
        const int wanted = std::min(width() + more, room);
        if (wanted > width()) resize(wanted, height());
    }

    QStringList chosen_;
    bool sized_ = false;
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
    vclqt::KeepUnmaximised(&box);
    const int answer = box.exec();
    for (const Choice &c : choices)
        if (answer == c.standard) return c.result;
    return mrCancel;
}

bool TOpenDialog::Execute() {
    QWidget *parent = nullptr;
    if (auto *form = dynamic_cast<TForm *>(Owner())) parent = QtWidget(form);
    const TPreviewDecoder *decoder = PreviewDecoder();
    // Qt's own dialog, since a native one cannot take the preview.
    JapaneseTypes types;  // outlives the dialog, whose model asks it
    PictureFileDialog dialog(parent);
    dialog.setObjectName(decoder ? "OpenPictureDialog" : "OpenDialog");
    if (!title_.empty()) dialog.setWindowTitle(Q(title_));
    dialog.setIconProvider(&types);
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
    if (decoder) {
        auto *preview = new PicturePreview(*decoder, &dialog);
        if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()))
            grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
        QObject::connect(&dialog, &QFileDialog::currentChanged, preview, &PicturePreview::Request);
        // A typed name is previewed as soon as it names a file.
        if (auto *name = dialog.findChild<QLineEdit *>("fileNameEdit")) {
            QObject::connect(name, &QLineEdit::textChanged, preview, [&dialog, preview](const QString &text) {
                if (text.isEmpty()) return;
                preview->Request(QDir::isAbsolutePath(text) ? text
                                                            : dialog.directory().absoluteFilePath(text));
            });
        }
    }
    if (dialog.exec() != QDialog::Accepted) return false;
    files_->Clear();
    for (const QString &path : dialog.Chosen()) files_->Add(QFile::encodeName(path).toStdString());
    return true;
}
