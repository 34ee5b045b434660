// The open dialog's preview through whichever toolkit draws the dialog: the
// reason a file would be refused, in Japanese, and a picture with its size,
// an animation's first.
// tests/ui/qt has what only Qt's dialog shows (the pictures' pixels, the
// latest selection winning, closing during a decode).
#include "FormsTest.h"
#include "TestFiles.h"

namespace {

class PreviewAnyToolkit : public FormsTest {
protected:
    testfiles::TempDir dir;
};

TEST_F(PreviewAnyToolkit, ARefusedFileShowsWhyInJapaneseAndAPictureItsSize) {
    testfiles::WriteAll(dir / "text.bmp", testfiles::FromString("not a picture at all"));
    testfiles::BmpBuilder depth2;
    depth2.bitCount = 2;
    depth2.palette = {0, 0xFFFFFF};
    depth2.rows = {{0x40, 0, 0, 0}};
    testfiles::WriteAll(dir / "depth2.bmp", depth2.Build());
    testfiles::BmpBuilder picture;
    picture.width = 3;
    picture.height = 2;
    picture.rows = {testfiles::Row24({0xFF0000, 0x00FF00, 0x0000FF}), testfiles::Row24({0, 0, 0})};
    testfiles::WriteAll(dir / "picture.bmp", picture.Build());
    // Animations preview their first picture.
    testfiles::WriteAll(dir / "anim.gif", testfiles::ReadAll(testfiles::TestData() + "/gif/imagemagick-anim.gif"));
    testfiles::WriteAll(dir / "anim.png", testfiles::ReadAll(testfiles::TestData() + "/apng/rgba-anim.png"));
    struct Case {
        const char *name, *text;
        bool picture;
    } cases[] = {
        {"text.bmp", "処理できないファイルです: BMP、PPM、PGM、GIF、PNG のどれでもありません", false},
        {"depth2.bmp", "処理できないファイルです: 2 ビットには対応していません", false},
        {"picture.bmp", "3 × 2 ピクセル", true},
        {"anim.gif", "12 × 8 ピクセル", true},
        {"anim.png", "24 × 16 ピクセル", true},
    };
    driver::ModalAnswers answers({[&](driver::Dialog &dialog) {
        for (const Case &c : cases) {
            std::string text;
            bool shown = false;
            EXPECT_TRUE(dialog.PreviewOf(NativePath(dir / c.name), text, shown)) << c.name;
            EXPECT_EQ(text, c.text) << c.name;
            EXPECT_EQ(shown, c.picture) << c.name;
        }
        dialog.Key(VK_ESCAPE);
    }});
    driver::SendMenuCommand(form, form->N1);
    EXPECT_EQ(answers.answered(), 1);
    EXPECT_EQ(form->ListBox1->Items()->Count(), 0) << "cancelled: nothing listed";
}

}  // namespace
