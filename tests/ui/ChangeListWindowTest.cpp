// A change list in the window: a map file or a palette pair loaded through
// the edit menu and its open dialogs, run on every file instead of the
// boxes' swap, refused whole when it is bad, and put away again.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FormsTest.h"
#include "TestFiles.h"

namespace {

constexpr const char *kMapCaption = "変更リストを開く";
constexpr const char *kOldPaletteCaption = "元のパレットを開く";
constexpr const char *kNewPaletteCaption = "置き換え後のパレットを開く";

// Red, green, blue, white: a 24-bit file's one row.
testfiles::Bytes FourColours() {
    testfiles::BmpBuilder b;
    b.width = 4;
    b.rows = {testfiles::Row24({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF})};
    return b.Build();
}

// The first row's pixels of a 24-bit BMP with a 40-byte header, as
// 0xRRGGBB; empty for any other file.
std::vector<uint32_t> Row24Of(const testfiles::Bytes &bmp) {
    if (bmp.size() < 54 || testfiles::GetU16(bmp, 28) != 24) return {};
    const uint32_t width = testfiles::GetU32(bmp, 18), at = testfiles::GetU32(bmp, 10);
    std::vector<uint32_t> row;
    for (uint32_t x = 0; x < width && at + 3 * x + 2 < bmp.size(); ++x) {
        const size_t p = at + 3 * x;
        row.push_back(uint32_t(bmp[p + 2]) << 16 | uint32_t(bmp[p + 1]) << 8 | bmp[p]);
    }
    return row;
}

// An 8-bit file of four entries, pixels 0 to 3: only its table can change.
testfiles::Bytes Pal8(const std::vector<uint32_t> &palette) {
    testfiles::BmpBuilder b;
    b.width = 4;
    b.bitCount = 8;
    b.clrUsed = 4;
    b.palette = palette;
    b.rows = {{0, 1, 2, 3}};
    return b.Build();
}

class ChangeListWindow : public FormsTest {
protected:
    void SetUp() override {
        FormsTest::SetUp();
        for (const char *name : {"a.bmp", "b.bmp"}) {
            testfiles::WriteAll(dir / name, FourColours());
            form->ListBox1->Items()->Add(dir / name);
        }
    }

    // Chooses the menu item and answers each open dialog that follows with
    // its path, or with Escape for an empty one; then, when asked, the
    // message that comes with OK. Gives the dialogs' captions.
    std::vector<std::string> Load(TMenuItem *item, const std::vector<std::string> &paths,
                                  driver::DialogSeen *message = nullptr) {
        std::vector<std::string> captions;
        std::vector<driver::ModalAnswers::Act> acts;
        for (const std::string &path : paths) {
            acts.push_back([&captions, path](driver::Dialog &dialog) {
                captions.push_back(dialog.Caption());
                if (path.empty()) {
                    dialog.Key(VK_ESCAPE);
                    return;
                }
                EXPECT_TRUE(dialog.TypeName(NativePath(path))) << "no name box";
                dialog.Key(VK_RETURN);
            });
        }
        if (message) acts.push_back(driver::Record(*message, "OK"));
        driver::ModalAnswers answers(acts);
        driver::ChooseMenu(form, item);
        EXPECT_TRUE(driver::WaitUntil([&] { return answers.answered() == int(acts.size()); }))
            << answers.answered() << " of " << acts.size() << " dialogs came";
        return captions;
    }

    // A text file in the folder; its name in UTF-8, as the window takes
    // names, whatever the system's code page.
    std::string TextFile(const std::string &name, const std::string &text) {
        const std::string path = dir / name;
        std::ofstream out(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
        out << text;
        EXPECT_TRUE(out.good()) << path;
        return path;
    }

    // Runs the list, answering No to a failure question, whose text it gives
    // (empty when none came).
    std::string Run() {
        driver::DialogSeen seen;
        {
            driver::ModalAnswers answers({driver::Record(seen, "いいえ(&N)")});
            driver::Key(VK_F3);
        }
        return seen.seen ? seen.text : std::string();
    }

    std::vector<TEdit *> Boxes() const {
        return {form->Edit2, form->Edit3, form->Edit4, form->Edit5, form->Edit6, form->Edit7};
    }
    // What the window says of the list in use, line by line, or nothing.
    std::vector<std::string> Shown() const {
        std::vector<std::string> lines;
        for (TLabel *label :
             {form->Label_list, form->Label_listFrom, form->Label_listTo, form->Label_listCount})
            if (driver::Shown(label)) lines.push_back(driver::Text(label));
        return lines;
    }
    void ExpectTwoColours(const std::string &what) {
        for (TEdit *box : Boxes()) EXPECT_TRUE(driver::Enabled(box)) << what << ": " << box->Name();
        EXPECT_EQ(Shown(), std::vector<std::string>{}) << what;
        EXPECT_FALSE(form->Menu_swap->Enabled()) << what;
    }
    void ExpectFiles(const std::vector<uint32_t> &row, const std::string &what) {
        for (const char *name : {"a.bmp", "b.bmp"})
            EXPECT_EQ(Row24Of(testfiles::ReadAll(dir / name)), row) << what << ": " << name;
    }

    testfiles::TempDir dir;
};

TEST_F(ChangeListWindow, TheItemsSitBeforeTheKeepItemAndNoListIsInUseAtStart) {
    const std::vector<driver::MenuEntry> bar = driver::MenuBar(form);
    ASSERT_GE(bar.size(), 2u);
    const std::vector<driver::MenuEntry> &items = bar[1].items;
    ASSERT_EQ(items.size(), 8u);
    EXPECT_TRUE(items[2].separator);
    EXPECT_EQ(items[3].caption, "変更リストを読み込む…");
    EXPECT_EQ(items[4].caption, "パレットで置き換え…");
    EXPECT_EQ(items[5].caption, "2 色の入れ替えに戻す");
    EXPECT_TRUE(items[3].enabled);
    EXPECT_TRUE(items[4].enabled);
    EXPECT_FALSE(items[5].enabled) << "nothing to return from";
    EXPECT_TRUE(items[6].separator);
    EXPECT_EQ(form->Menu_map->ShortCut(), 16460);  // Ctrl+L
    ExpectTwoColours("at start");
}

// A map file through the menu and its dialog: the boxes are put aside, the
// window names the list, and a run applies it to every file, with nothing
// filled into the boxes and their text never read.
TEST_F(ChangeListWindow, AMapFileRunsOnEveryFileInsteadOfTheBoxes) {
    const std::string map = TextFile("rotate.txt",
                                     "# red to green to blue to red\r\n"
                                     "255,0,0 0,255,0\r\n"
                                     "0,255,0=0,0,255\r\n"
                                     "#0000FF #FF0000\r\n");
    form->Edit2->SetText("");
    form->Edit5->SetText("abc");  // would stop a swap with its conversion message
    ASSERT_TRUE(driver::Focus(form->Edit5));
    EXPECT_EQ(Load(form->Menu_map, {map}), std::vector<std::string>{kMapCaption});
    // The window's focus leaves the boxes (the offscreen platform does not
    // make the window active again after a dialog by itself).
    EXPECT_EQ(form->ActiveControl(), form->ListBox1);
    ASSERT_TRUE(driver::Focus(form->ActiveControl()));
    for (TEdit *box : Boxes()) EXPECT_FALSE(driver::Enabled(box)) << box->Name();
    EXPECT_EQ(Shown(), (std::vector<std::string>{"変更リスト", "rotate.txt", "3 件の変更"}));
    EXPECT_TRUE(form->Menu_swap->Enabled());

    EXPECT_EQ(Run(), "");
    ExpectFiles({0x00FF00, 0x0000FF, 0xFF0000, 0xFFFFFF}, "rotated");
    EXPECT_EQ(form->Edit2->Text(), "") << "no 0 filled in";
    EXPECT_EQ(form->Edit5->Text(), "abc");
    EXPECT_EQ(form->ProgressBar1->Position(), 2);
    // Still in use after the run, for the next.
    for (TEdit *box : Boxes()) EXPECT_FALSE(driver::Enabled(box)) << box->Name();
    EXPECT_EQ(Run(), "");
    ExpectFiles({0x0000FF, 0xFF0000, 0x00FF00, 0xFFFFFF}, "rotated twice");
}

// The first dialog asks for the palette whose colours change, the second
// for what they become; entries that do not differ make no change.
TEST_F(ChangeListWindow, APalettePairRunsEntryByEntry) {
    const std::string from = TextFile("sprite.hex", "FF0000\n00FF00\nFFFFFF\n");
    const std::string to = TextFile("variant.hex", "800000\n00FF00\n000000\n");
    EXPECT_EQ(Load(form->Menu_palettes, {from, to}),
              (std::vector<std::string>{kOldPaletteCaption, kNewPaletteCaption}));
    for (TEdit *box : Boxes()) EXPECT_FALSE(driver::Enabled(box)) << box->Name();
    EXPECT_EQ(Shown(), (std::vector<std::string>{"パレット", "sprite.hex", "→ variant.hex", "2 件の変更"}));
    ASSERT_TRUE(driver::Focus(form->ListBox1));
    EXPECT_EQ(Run(), "");
    ExpectFiles({0x800000, 0x00FF00, 0x0000FF, 0x000000}, "mapped");
}

// 元の形式で保存 applies as it does to a swap: a palette file keeps its
// indexes and only the entries of the list's colours change.
TEST_F(ChangeListWindow, KeepModeChangesOnlyTheListsColourEntries) {
    const std::string path = dir / "a.bmp";
    testfiles::WriteAll(path, Pal8({0xFF0000, 0x00FF00, 0x0000FF, 0x123456}));
    form->ListBox1->Clear();
    form->ListBox1->Items()->Add(path);
    Load(form->Menu_map, {TextFile("two.map", "255,0,0=1,2,3\n0,0,255=0,255,0\n")});
    form->Menu_keep->SetChecked(true);
    ASSERT_TRUE(driver::Focus(form->ListBox1));
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(testfiles::ReadAll(path), Pal8({0x010203, 0x00FF00, 0x00FF00, 0x123456}));
}

// A bad list is refused as it loads, saying why in Japanese; the window
// stays as it was, a list in use included, and so do the files.
TEST_F(ChangeListWindow, ABadListIsRefusedAndNothingChanges) {
    const std::string good = TextFile("good.txt", "255,0,0=0,0,0\n");
    struct Case {
        const char *name;
        TMenuItem *TForm1::*item;
        std::vector<std::string> files;  // written as given, each beside the others
        const char *opening;             // how the message begins
    } cases[] = {
        {"a line that is no change",
         &TForm1::Menu_map,
         {"bad.txt", "255,0,0=0,0,0\nred to blue\n"},
         "変更リストを読み込めませんでした。"},
        {"a colour changed twice",
         &TForm1::Menu_map,
         {"twice.txt", "255,0,0=0,0,0\n255,0,0=1,1,1\n"},
         "変更リストを読み込めませんでした。"},
        {"no change at all",
         &TForm1::Menu_map,
         {"empty.txt", "# nothing\n"},
         "変更リストを読み込めませんでした。"},
        {"palettes of different lengths",
         &TForm1::Menu_palettes,
         {"long.hex", "FF0000\n00FF00\n", "short.hex", "000000\n"},
         "パレットから変更リストを作れませんでした。"},
        {"not a palette",
         &TForm1::Menu_palettes,
         {"old.hex", "FF0000\n", "new.hex", "not a colour\n"},
         "パレットから変更リストを作れませんでした。"},
    };
    for (bool inUse : {false, true}) {
        if (inUse) Load(form->Menu_map, {good});
        const std::vector<std::string> before = Shown();
        for (const Case &c : cases) {
            std::vector<std::string> paths;
            for (size_t i = 0; i + 1 < c.files.size(); i += 2)
                paths.push_back(TextFile(c.files[i], c.files[i + 1]));
            driver::DialogSeen seen;
            Load(form->*c.item, paths, &seen);
            ASSERT_TRUE(seen.seen) << c.name;
            EXPECT_EQ(seen.caption, "エラー") << c.name;
            EXPECT_EQ(seen.text.rfind(std::string(c.opening) + "\n\n", 0), 0u) << c.name << ": " << seen.text;
            // The reason names the file at fault, in Japanese words.
            const std::string reason = seen.text.substr(std::string(c.opening).size());
            const std::string &culprit = c.files[c.files.size() - 2];
            EXPECT_NE(reason.find(culprit.substr(0, culprit.find('.'))), std::string::npos)
                << c.name << ": " << reason;
            EXPECT_NE(reason.find("\xE3"), std::string::npos) << c.name << ": not Japanese: " << reason;
            EXPECT_EQ(Shown(), before) << c.name;
            EXPECT_EQ(form->Menu_swap->Enabled(), inUse) << c.name;
            for (TEdit *box : Boxes())
                EXPECT_EQ(driver::Enabled(box), !inUse) << c.name << ": " << box->Name();
        }
    }
    ExpectFiles({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, "untouched");
    // The list in use is still the good one.
    ASSERT_TRUE(driver::Focus(form->ListBox1));
    EXPECT_EQ(Run(), "");
    ExpectFiles({0x000000, 0x00FF00, 0x0000FF, 0xFFFFFF}, "the good list ran");
}

// Escape in either dialog leaves the window as it was, with or without a
// list in use.
TEST_F(ChangeListWindow, CancellingADialogChangesNothing) {
    const std::string map = TextFile("one.txt", "255,0,0=0,0,0\n");
    const std::string palette = TextFile("p.hex", "FF0000\n");
    for (bool inUse : {false, true}) {
        if (inUse) Load(form->Menu_map, {map});
        const std::vector<std::string> before = Shown();
        struct Case {
            TMenuItem *item;
            std::vector<std::string> paths;
            std::vector<std::string> captions;
        } cases[] = {{form->Menu_map, {""}, {kMapCaption}},
                     {form->Menu_palettes, {""}, {kOldPaletteCaption}},
                     {form->Menu_palettes, {palette, ""}, {kOldPaletteCaption, kNewPaletteCaption}}};
        for (const Case &c : cases) {
            EXPECT_EQ(Load(c.item, c.paths), c.captions) << c.item->Name();
            EXPECT_EQ(Shown(), before) << c.item->Name() << " with " << c.paths.size() << " dialogs";
            EXPECT_EQ(form->Menu_swap->Enabled(), inUse);
            for (TEdit *box : Boxes()) EXPECT_EQ(driver::Enabled(box), !inUse) << box->Name();
        }
    }
}

// The last item puts the list away: the boxes, the layout and the swap of
// two colours are back as they were before any list.
TEST_F(ChangeListWindow, ReturningToTwoColoursSwapsWithTheBoxesAgain) {
    std::vector<driver::Rect> layout;
    for (TControl *c : std::initializer_list<TControl *>{form->Label1, form->Label2, form->Edit2, form->Edit7,
                                                         form->Button_cls, form->ListBox1})
        layout.push_back(driver::Geometry(c));
    Load(form->Menu_map, {TextFile("one.txt", "255,0,0=0,0,0\n")});
    driver::ChooseMenu(form, form->Menu_swap);
    ExpectTwoColours("returned");
    std::vector<driver::Rect> now;
    for (TControl *c : std::initializer_list<TControl *>{form->Label1, form->Label2, form->Edit2, form->Edit7,
                                                         form->Button_cls, form->ListBox1})
        now.push_back(driver::Geometry(c));
    EXPECT_EQ(now, layout);
    // Blue and white exchanged; the empty boxes get their 0 again.
    form->Edit2->SetText("");
    form->Edit3->SetText("0");
    form->Edit4->SetText("255");
    for (TEdit *box : {form->Edit5, form->Edit6, form->Edit7}) box->SetText("255");
    ASSERT_TRUE(driver::Focus(form->Edit3));
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(form->Edit2->Text(), "0");
    ExpectFiles({0xFF0000, 0x00FF00, 0xFFFFFF, 0x0000FF}, "swapped");
}

// The items go with their menu during a run: Ctrl+L opens no dialog then,
// and does when idle again.
TEST_F(ChangeListWindow, TheItemsAreOffDuringARun) {
    std::vector<std::string> opened;
    auto record = [&](driver::Dialog &dialog) {
        opened.push_back(dialog.Caption());
        dialog.Key(VK_ESCAPE);
    };
    bool during = false;
    form->Edit2->SetText("1");
    {
        driver::ModalAnswers answers({record});
        driver::Soon([&] {
            during = true;
            EXPECT_FALSE(form->Edit1->Enabled());
            driver::Key('L', ssCtrl);
            driver::ProcessEvents();
        });
        ASSERT_TRUE(driver::Focus(form->ListBox1));
        driver::Key(VK_F3);
    }
    EXPECT_TRUE(during);
    EXPECT_EQ(opened, std::vector<std::string>{}) << "a dialog during the run";
    // The key belongs to the menu, not to the box that has the focus.
    form->Edit2->SetText("12");
    ASSERT_TRUE(driver::Focus(form->Edit2));
    {
        driver::ModalAnswers answers({record});
        driver::Key('L', ssCtrl);
        EXPECT_TRUE(driver::WaitUntil([&] { return answers.answered() == 1; }));
    }
    EXPECT_EQ(opened, std::vector<std::string>{kMapCaption});
    EXPECT_EQ(form->Edit2->Text(), "12");
}

// Pictures of the window with each kind of list, kept in ui_shots/ for a
// person to look at; each must show a drawn window.
TEST_F(ChangeListWindow, PicturesOfTheWindowWithAList) {
    std::filesystem::create_directories("ui_shots");
    // Whole: an open dialog on Windows moves the current folder as it browses.
    const std::string folder = std::filesystem::absolute("ui_shots").string() + "/";
    const std::string from =
        TextFile("スプライト.gpl", "GIMP Palette\nName: a\n255 0 0 red\n0 255 0 green\n");
    const std::string to =
        TextFile("a_rather_long_palette_name.gpl", "GIMP Palette\nName: b\n0 0 0 a\n0 255 0 b\n");
    struct Shot {
        const char *name;
        TMenuItem *TForm1::*item;
        std::vector<std::string> paths;
        std::vector<std::string> shown;  // a name too long for its line cut short
    } shots[] = {
        {"change-list-map",
         &TForm1::Menu_map,
         {TextFile("colours.txt", "255,0,0=0,0,0\n0,0,255=255,255,0\n")},
         {"変更リスト", "colours.txt", "2 件の変更"}},
        {"change-list-palettes",
         &TForm1::Menu_palettes,
         {from, to},
         {"パレット", "スプライト.gpl", "→ a_rather_…", "1 件の変更"}},
    };
    form->Edit2->SetText("255");
    for (const Shot &shot : shots) {
        Load(form->*shot.item, shot.paths);
        EXPECT_EQ(Shown(), shot.shown) << shot.name;
        ASSERT_TRUE(driver::Repaints(form));
        std::string written;
        ASSERT_TRUE(driver::SaveShot(form, folder + shot.name, &written));
        EXPECT_GE(driver::ColoursIn(written), 4) << written << " looks blank";
    }
    // The map's open dialog, and the refusal of a bad map.
#ifdef _WIN32
    const std::string type = ".bmp";
#else
    const std::string type = ".png";
#endif
    const std::string bad = TextFile("bad.txt", "255,0,0=0,0,0\nred to blue\n");
    const std::string dialogShot = folder + "change-list-dialog" + type;
    const std::string refusalShot = folder + "change-list-refused" + type;
    driver::ModalAnswers answers({[&](driver::Dialog &dialog) {
                                      EXPECT_TRUE(dialog.TypeName(NativePath(bad)));
                                      EXPECT_TRUE(dialog.SaveShot(dialogShot));
                                      dialog.Key(VK_RETURN);
                                  },
                                  [&](driver::Dialog &dialog) {
                                      EXPECT_TRUE(dialog.SaveShot(refusalShot));
                                      EXPECT_TRUE(dialog.ClickButton("OK"));
                                  }});
    driver::ChooseMenu(form, form->Menu_map);
    EXPECT_TRUE(driver::WaitUntil([&] { return answers.answered() == 2; }));
    for (const std::string &shot : {dialogShot, refusalShot})
        EXPECT_GE(driver::ColoursIn(shot), 4) << shot << " looks blank";
}

}  // namespace
