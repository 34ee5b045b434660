// The open dialog's preview: pictures as the engine reads them, the reason
// for a refused file, the size in pixels, and the latest selection winning.
#include <unistd.h>

#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

#include "KRgb.h"
#include "PngFiles.h"
#include "TestFiles.h"
#include "UiTestSupport.h"

namespace {

using testfiles::Bytes;

struct Shown {
    QString size, note;
    QImage picture;
};

// What the preview shows once it has settled on a result.
Shown Settled(QWidget *dialog, const std::function<void(const QString &)> &watch = nullptr) {
    auto *size = dialog->findChild<QLabel *>("PreviewSize");
    auto *note = dialog->findChild<QLabel *>("PreviewNote");
    auto *picture = dialog->findChild<QLabel *>("PreviewPicture");
    if (!size || !note || !picture) {
        ADD_FAILURE() << "no preview";
        return {};
    }
    const bool settled = QTest::qWaitFor(
        [&] {
            if (watch) watch(size->text());
            return note->text() != QStringLiteral("読み込み中…") &&
                   (!size->text().isEmpty() || !note->text().isEmpty());
        },
        120000);
    EXPECT_TRUE(settled);
    return {size->text(), note->text(), picture->pixmap().toImage()};
}

// A 24-bit BMP too large for Qt's own image reader, black but for its top
// rows, which are red on the left half. Only those rows are written; the
// rest of the file is a hole, so the picture costs a few megabytes on disk.
constexpr int32_t kRedRows = 200;
void WriteLargeBmp(const std::string &path, int32_t side) {
    testfiles::BmpBuilder header;
    header.width = side;
    header.height = side;
    Bytes bytes = header.Build();  // no rows yet
    const size_t stride = testfiles::Stride(24, side);
    const size_t length = bytes.size() + stride * size_t(side);
    testfiles::PutU32(bytes, 2, static_cast<uint32_t>(length));
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    ASSERT_TRUE(file);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file.get()), bytes.size());
    ASSERT_EQ(ftruncate(fileno(file.get()), static_cast<off_t>(length)), 0);
    // Rows are stored bottom-up: the top rows end the file.
    ASSERT_EQ(std::fseek(file.get(), static_cast<long>(length - stride * kRedRows), SEEK_SET), 0);
    Bytes row(stride, 0);
    for (int32_t x = 0; x < side / 2; ++x) row[3 * size_t(x) + 2] = 255;
    for (int32_t y = 0; y < kRedRows; ++y) ASSERT_EQ(std::fwrite(row.data(), 1, stride, file.get()), stride);
}

class Preview : public FormsTest {
protected:
    // Opens the dialog on the folder and calls act with it; cancels it after.
    void WithDialog(const std::function<void(QFileDialog *)> &act) {
        ModalAnswers answers({[&](QWidget *widget) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            ASSERT_NE(dialog, nullptr);
            dialog->setDirectory(QString::fromStdString(dir.path()));
            act(dialog);
            dialog->reject();
        }});
        form->N1->Click();
        EXPECT_EQ(answers.answered(), 1);
    }
    static void Type(QFileDialog *dialog, const char *name) {
        auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText(QString::fromUtf8(name));
    }
    testfiles::TempDir dir;
};

TEST_F(Preview, AGreyMapWithASmallMaximumShowsAsTheEngineReadsIt) {
    testfiles::WriteAll(dir / "grey.pgm",
                        testfiles::FromString(std::string("P5\n3 1\n15\n") + std::string("\x0F\x05\x00", 3)));
    KRgb engine;
    ASSERT_EQ(engine.Load((dir / "grey.pgm").c_str()), 1);
    WithDialog([&](QFileDialog *dialog) {
        // Picked in the file list this time, not typed, under "all files".
        dialog->selectNameFilter(dialog->nameFilters().value(2));
        auto *view = dialog->findChild<QListView *>("listView");
        auto *model = dialog->findChild<QFileSystemModel *>();
        ASSERT_TRUE(view && model);
        QModelIndex index;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            index = model->index(QString::fromStdString(dir / "grey.pgm"));
            return index.isValid() && view->model()->rowCount(view->rootIndex()) > 0;
        }));
        view->setCurrentIndex(view->model()->index(0, 0, view->rootIndex()));
        const Shown shown = Settled(dialog);
        EXPECT_EQ(shown.size, QStringLiteral("3 × 1 ピクセル"));
        EXPECT_TRUE(shown.note.isEmpty()) << shown.note.toStdString();
        ASSERT_EQ(shown.picture.size(), QSize(3, 1));
        for (int x = 0; x < 3; ++x) {
            const QRgb pixel = shown.picture.pixel(x, 0);
            EXPECT_EQ(qRed(pixel), engine.red[0][x]) << x;
            EXPECT_EQ(qGreen(pixel), engine.green[0][x]) << x;
            EXPECT_EQ(qBlue(pixel), engine.blue[0][x]) << x;
        }
        EXPECT_EQ(qRed(shown.picture.pixel(0, 0)), 255);  // 15 of 15 is full brightness
    });
}

// A PNG shows through the engine: 16-bit samples by their top 8 bits, and
// transparency over a light checkerboard.
TEST_F(Preview, APngShowsItsTopBitsAndTransparencyOverACheckerboard) {
    testfiles::PngBuilder png;
    png.width = 3;
    png.colourType = 6;
    png.depth = 16;
    // Opaque (0x80FF, 0x4001, 0x20FE), fully transparent red, half-transparent black.
    png.rows = {{0x80, 0xFF, 0x40, 0x01, 0x20, 0xFE, 0xFF, 0xFF,  //
                 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,     //
                 0,    0,    0,    0,    0,    0,    0x80, 0x00}};
    testfiles::WriteAll(dir / "alpha.png", png.Build());
    WithDialog([&](QFileDialog *dialog) {
        Type(dialog, "alpha.png");
        const Shown shown = Settled(dialog);
        EXPECT_TRUE(shown.note.isEmpty()) << shown.note.toStdString();
        ASSERT_EQ(shown.picture.size(), QSize(3, 1));
        EXPECT_EQ(shown.picture.pixel(0, 0), qRgb(0x80, 0x40, 0x20));
        EXPECT_EQ(shown.picture.pixel(1, 0), qRgb(255, 255, 255));  // the board's light square
        EXPECT_EQ(shown.picture.pixel(2, 0), qRgb(127, 127, 127));  // black half over it
    });
}

TEST_F(Preview, PicturesBeyondQtsOwnLimitPreviewAndHugeOnesShowTheirSize) {
    WriteLargeBmp(dir / "large.bmp", 5800);  // 33.6 million pixels
    QImageReader qtReader(QString::fromStdString(dir / "large.bmp"));
    EXPECT_TRUE(qtReader.read().isNull()) << "Qt reads it itself; the case proves nothing";
    testfiles::BmpBuilder huge;  // 400 million pixels announced
    huge.width = 20000;
    huge.height = 20000;
    testfiles::WriteAll(dir / "huge.bmp", huge.Build());
    // Whole but sparse, so only the size can keep it from previewing.
    ASSERT_EQ(truncate((dir / "huge.bmp").c_str(), 54 + 60000ll * 20000), 0);
    testfiles::WriteAll(dir / "small.pgm", testfiles::FromString(std::string("P5\n2 1\n255\n") + "\x10\x20"));

    WithDialog([&](QFileDialog *dialog) {
        Type(dialog, "large.bmp");
        Shown shown = Settled(dialog);
        EXPECT_EQ(shown.size, QStringLiteral("5800 × 5800 ピクセル"));
        ASSERT_FALSE(shown.picture.isNull());
        EXPECT_LE(std::max(shown.picture.width(), shown.picture.height()), 150);
        EXPECT_EQ(shown.picture.width(), shown.picture.height());
        // The top rows red on the left half, black on the right; black below.
        ASSERT_GT(kRedRows * shown.picture.height(), 4 * 5800) << "the red rows must fill shown row 2";
        EXPECT_EQ(qRed(shown.picture.pixel(2, 2)), 255);
        EXPECT_EQ(qRed(shown.picture.pixel(shown.picture.width() - 3, 2)), 0);
        EXPECT_EQ(qRed(shown.picture.pixel(2, shown.picture.height() - 3)), 0);

        Type(dialog, "huge.bmp");
        shown = Settled(dialog);
        EXPECT_EQ(shown.size, QStringLiteral("20000 × 20000 ピクセル"));
        EXPECT_TRUE(shown.picture.isNull());
        EXPECT_FALSE(shown.note.isEmpty());

        // The large picture asked for, then at once the small one: only the
        // small one ever shows.
        Type(dialog, "large.bmp");
        Type(dialog, "small.pgm");
        bool staleShown = false;
        shown =
            Settled(dialog, [&](const QString &size) { staleShown = staleShown || size.startsWith("5800"); });
        EXPECT_EQ(shown.size, QStringLiteral("2 × 1 ピクセル"));
        EXPECT_FALSE(staleShown);
        ASSERT_EQ(shown.picture.size(), QSize(2, 1));
        EXPECT_EQ(qRed(shown.picture.pixel(1, 0)), 0x20);
    });
}

// Closing the dialog while a preview is being made returns at once: the
// decode is told to stop and left to end on its own thread.
TEST_F(Preview, ClosingTheDialogNeverWaitsForADecode) {
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false, released = false, finished = false, sawCancel = false;
    };
    auto held = std::make_shared<Held>();
    form->OpenPictureDialog1->SetPreviewDecoder(
        [held](const std::string &, int, int, const std::atomic<bool> &cancel) {
            std::unique_lock<std::mutex> lock(held->mutex);
            held->started = true;
            held->changed.notify_all();
            // A safety bound, not a measure: a dialog that waits for the
            // decode is caught below by the decode having finished.
            held->changed.wait_for(lock, std::chrono::seconds(30), [&] { return held->released; });
            held->sawCancel = cancel;
            held->finished = true;
            held->changed.notify_all();
            return TPreview{};
        });
    testfiles::WriteAll(dir / "a.pgm", testfiles::FromString(std::string("P5\n1 1\n255\n") + "\x10"));
    WithDialog([&](QFileDialog *dialog) {
        Type(dialog, "a.pgm");
        ASSERT_TRUE(QTest::qWaitFor([&] {
            std::lock_guard<std::mutex> lock(held->mutex);
            return held->started;
        }));
    });
    std::unique_lock<std::mutex> lock(held->mutex);
    EXPECT_FALSE(held->finished) << "closing the dialog waited for the decode";
    held->released = true;
    held->changed.notify_all();
    ASSERT_TRUE(held->changed.wait_for(lock, std::chrono::seconds(30), [&] { return held->finished; }));
    EXPECT_TRUE(held->sawCancel);
}

}  // namespace
