// Paths into the list (command line, drops) and out of it (Delete, the
// clear commands).
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "FormsTest.h"
#include "TestFiles.h"

namespace {

// The form is made only after the command line is set, because its constructor path is what takes
// in the arguments; that is why this test does without the fixture and handles the global Form1
// itself.
TEST(FileListStart, CommandLineArgumentsAreListedSorted) {
    const char *const argv[] = {"tavelin", "/t/b.bmp", "/t/C.bmp", "/t/with blank.bmp", "/t/a.bmp"};
    // The count takes in the program's name at index 0, so 5 here means four paths and the list
    // must not show "tavelin".
    SetCommandLine(5, argv);
    Application->CreateForm(Form1);
    // Order ignores case: "/t/C.bmp" follows "/t/b.bmp", though by byte value 'C' would come
    // before every small letter. The name with a blank stays one item.
    EXPECT_EQ(Listed(Form1),
              (std::vector<std::string>{"/t/a.bmp", "/t/b.bmp", "/t/C.bmp", "/t/with blank.bmp"}));
    EXPECT_EQ(driver::Items(Form1->ListBox1), Listed(Form1));
    // The test owns this form. Clearing the global as well leaves no dangling pointer for whatever
    // runs next in the same process.
    delete Form1;
    Form1 = nullptr;
}

// A picture with a hard link to it ("hard.bmp") and, where the system makes
// them, a symbolic link ("soft.bmp"; Wine makes none).
struct LinkedPicture {
    // The member dir is constructed before this body runs, so the folder is there to write into.
    // The picture has to come first, since a hard link can only be made to an existing file.
    LinkedPicture() {
        testfiles::WriteAll(dir / "a.bmp", testfiles::BmpBuilder().Build());
        // Stays empty. It has to exist for "sub/../a.bmp" to resolve on systems that look up each
        // folder on the way, and it also serves as a dropped folder that brings nothing.
        std::filesystem::create_directory(dir / "sub");
        // Both names have equal standing on disk and neither path leads to the other, so cleaning
        // up or resolving paths cannot show they are one file; the file's own identity has to be
        // compared.
        std::filesystem::create_hard_link(dir / "a.bmp", dir / "hard.bmp");
#ifndef _WIN32
        // The relative target is looked up from the folder holding the link, so the link works
        // whatever the current directory is.
        std::filesystem::create_symlink("a.bmp", dir / "soft.bmp");
#endif
    }
    std::string Native(const std::string &name) const {
        return NativePath(dir / name);
    }
    testfiles::TempDir dir;
};

// The first name of a file is listed, as received; its other names, and a
// missing file named again, are not.
TEST(FileListStart, AFileNamedAgainOnTheCommandLineIsNotListedAgain) {
    LinkedPicture files;
    // Built just as a.bmp is, yet expected in the list: equal contents do not make two files the
    // same one.
    testfiles::WriteAll(files.dir / "b.bmp", testfiles::BmpBuilder().Build());
    // The current directory belongs to the whole process, so it is kept here and put back once the
    // form exists. The relative arguments need it to be the test folder while the form is being
    // created.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(files.dir.path());
    // Named strings, because argv holds bare pointers into them that must stay valid until the
    // form has read the arguments.
    const std::string absolute = files.Native("a.bmp"), absoluteGone = files.Native("gone.bmp");
    // Eleven arguments for three files: six names lead to a.bmp, two to b.bmp and three to the
    // missing gone.bmp. The first of each group is the short relative one, and that spelling is
    // what the list must keep.
    std::vector<const char *> argv = {
        "tavelin", "a.bmp",    absolute.c_str(),     "./a.bmp", "sub/../a.bmp",   "a.bmp", "hard.bmp",
        "b.bmp",   "gone.bmp", absoluteGone.c_str(), "./b.bmp", "sub/../gone.bmp"};
#ifndef _WIN32
    argv.push_back("soft.bmp");
#endif
    SetCommandLine(static_cast<int>(argv.size()), argv.data());
    Application->CreateForm(Form1);
    std::filesystem::current_path(before);
    EXPECT_EQ(Listed(Form1), (std::vector<std::string>{"a.bmp", "b.bmp", "gone.bmp"}));
    delete Form1;
    Form1 = nullptr;
}

// A folder as tavelin-swap -r walks it: pictures by every extension the
// engine reads, in any case, a subfolder's among them; other files, and
// where the system makes them a link to a folder (Wine makes none), left out.
struct PictureFolder {
    // Every file gets the same BMP bytes whatever its extension, so the choice can rest on the
    // name alone: notes.txt and the bare "f" hold pictures too and must still be left out.
    PictureFolder() {
        std::filesystem::create_directories(dir / "pics/Sub");
        std::filesystem::create_directories(dir / "elsewhere");
        for (const char *name : {"pics/b.PNG", "pics/a.bmp", "pics/notes.txt", "pics/Sub/c.gif",
                                 "pics/Sub/d.Dib", "pics/e.pgm", "pics/f", "elsewhere/g.bmp"})
            testfiles::WriteAll(dir / name, testfiles::BmpBuilder().Build());
#ifndef _WIN32
        // Were this link followed, elsewhere/g.bmp would turn up as a picture under pics, which
        // the expected lists do not contain.
        std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "pics/link");
#endif
    }
    std::string Native(const std::string &name) const {
        return NativePath(dir / name);
    }
    // What the folder brings, in the list's order.
    std::vector<std::string> Pictures() const {
        // Written out in sorted order rather than computed. Without regard to case "Sub" comes
        // after "e.pgm"; by byte value its capital S would put the subfolder's files first.
        std::vector<std::string> listed;
        for (const char *name :
             {"pics/a.bmp", "pics/b.PNG", "pics/e.pgm", "pics/Sub/c.gif", "pics/Sub/d.Dib"})
            listed.push_back(Native(name));
        return listed;
    }
    testfiles::TempDir dir;
};

// The folder is named twice and one of its files before it, so overlap is met in both directions:
// a file already listed when its folder is walked, and a folder whose files are all listed.
TEST(FileListStart, AFolderNamedBringsTheImageFilesUnderItEachOnce) {
    PictureFolder files;
    const std::string folder = files.Native("pics"), inside = files.Native("pics/a.bmp"),
                      other = files.Native("elsewhere/g.bmp");
    const char *const argv[] = {"tavelin", inside.c_str(), folder.c_str(), other.c_str(), folder.c_str()};
    SetCommandLine(5, argv);
    Application->CreateForm(Form1);
    std::vector<std::string> expected = files.Pictures();
    // "elsewhere" sorts before "pics", so the file goes in front. It is named after the folder on
    // purpose: had the walk gone through the link, g.bmp would already be listed as
    // pics/link/g.bmp and this name dropped as a repeat.
    expected.insert(expected.begin(), other);
    EXPECT_EQ(Listed(Form1), expected);
    EXPECT_EQ(driver::Items(Form1->ListBox1), Listed(Form1));
    delete Form1;
    Form1 = nullptr;
}

// Patterns are expanded where the shell leaves them to the program, by
// tavelin-swap's own rules: case-insensitive, a pattern that matches nothing
// left out. Elsewhere the shell has expanded them, and what comes is a name.
TEST(FileListStart, PatternsAmongTheArgumentsAreExpandedWhereTheShellLeavesThem) {
    // In pics the first pattern fits a.bmp alone, the second fits b.PNG only if case is ignored,
    // and the third fits nothing.
    PictureFolder files;
    const std::string pictures = files.Native("pics/*.bmp"), upper = files.Native("pics/?.png"),
                      none = files.Native("pics/none*.gif");
    const char *const argv[] = {"tavelin", pictures.c_str(), upper.c_str(), none.c_str()};
    SetCommandLine(4, argv);
    Application->CreateForm(Form1);
#ifdef _WIN32
    EXPECT_EQ(Listed(Form1),
              (std::vector<std::string>{files.Native("pics/a.bmp"), files.Native("pics/b.PNG")}));
#else
    // The three patterns are taken as names of missing files and listed unchanged. After the
    // common folder, '*' sorts before '?' and '?' before 'n', which is the order given.
    EXPECT_EQ(Listed(Form1), (std::vector<std::string>{pictures, upper, none}));
#endif
    delete Form1;
    Form1 = nullptr;
}

class FileList : public FormsTest {};

TEST_F(FileList, AFolderDroppedBringsTheImageFilesUnderItEachOnce) {
    PictureFolder files;
    // A file from the subfolder goes in first, so the folder dropped next has to skip it while
    // adding the other four.
    driver::DropFiles(form->ListBox1, {files.dir / "pics/Sub/c.gif"});
    driver::DropFiles(form->Edit2, {files.dir / "pics", files.dir / "pics/b.PNG"});
    EXPECT_EQ(Listed(form), files.Pictures());
    // A subfolder together with its parent, with everything in them listed already: nothing may be
    // added.
    driver::DropFiles(form->ListBox1, {files.dir / "pics/Sub", files.dir / "pics"});
    EXPECT_EQ(Listed(form), files.Pictures()) << "dropped again";
    EXPECT_EQ(driver::Items(form->ListBox1), Listed(form));
}

TEST_F(FileList, AFileDroppedOrOpenedUnderAnyNameItHasIsListedOnce) {
    LinkedPicture files;
    auto at = [&](const std::string &name) { return files.Native(name); };
    // Each inner list of drops is one drop, and a case's drops follow one another without
    // clearing, so repeats are tested within a drop and across drops. The name that came first is
    // the one expected, even if it is the link or the roundabout path.
    struct Case {
        const char *name;
        std::vector<std::vector<std::string>> drops;
        std::vector<std::string> listed;
    } cases[] = {
        {"twice in one drop", {{"a.bmp", "a.bmp"}}, {"a.bmp"}},
        {"again in a later drop", {{"a.bmp"}, {"a.bmp"}}, {"a.bmp"}},
        {"hard link in the same drop", {{"a.bmp", "hard.bmp"}}, {"a.bmp"}},
        {"hard link first", {{"hard.bmp"}, {"a.bmp"}}, {"hard.bmp"}},
        {"through a folder and back", {{"sub/../a.bmp"}, {"a.bmp", "hard.bmp"}}, {"sub/../a.bmp"}},
        {"a missing file twice", {{"gone.bmp"}, {"gone.bmp", "sub/../gone.bmp"}}, {"gone.bmp"}},
        {"different files, a folder with none", {{"sub", "a.bmp"}, {"gone.bmp"}}, {"a.bmp", "gone.bmp"}},
#ifndef _WIN32
        {"symbolic link", {{"soft.bmp", "hard.bmp"}, {"a.bmp"}}, {"soft.bmp"}},
#endif
    };
    for (const Case &c : cases) {
        // Clearing also has to forget which files were known. Otherwise a.bmp from one case would
        // be refused in the next, and its expected list would come out short.
        driver::Click(form->Button_cls);
        for (const auto &drop : c.drops) {
            std::vector<std::string> paths;
            for (const std::string &name : drop) paths.push_back(files.dir / name);
            driver::DropFiles(form->ListBox1, paths);
        }
        std::vector<std::string> expected;
        for (const std::string &name : c.listed) expected.push_back(at(name));
        EXPECT_EQ(Listed(form), expected) << c.name;
    }

    // The open dialog, over what a drop listed.
    driver::Click(form->Button_cls);
    driver::DropFiles(form->ListBox1, {files.dir / "a.bmp"});
    // Made only now, after the table has run, so that the dialog has one new file to offer beside
    // a second name of the listed one.
    testfiles::WriteAll(files.dir / "b.bmp", testfiles::BmpBuilder().Build());
    for (const char *name : {"hard.bmp", "b.bmp"}) {
        // The answer is set up before the menu command because the dialog is modal: the command
        // does not return until the dialog has closed, and this code runs while it is open.
        driver::ModalAnswers answers({[&](driver::Dialog &dialog) {
            std::string text;
            bool picture = false;
            EXPECT_TRUE(dialog.PreviewOf(at(name), text, picture)) << name;
            dialog.Key(VK_RETURN);
        }});
        driver::SendMenuCommand(form, form->N1);
        // Shows that the dialog really came up; without it, hard.bmp staying out of the list would
        // prove nothing.
        EXPECT_EQ(answers.answered(), 1) << name;
    }
    EXPECT_EQ(Listed(form), (std::vector<std::string>{at("a.bmp"), at("b.bmp")}));
}

TEST_F(FileList, ANameListedIsNotListedAgainOnceAnotherFileIsSavedUnderIt) {
    testfiles::TempDir dir;
    testfiles::WriteAll(dir / "a.bmp", testfiles::BmpBuilder().Build());
    driver::DropFiles(form, {dir / "a.bmp"});
    // As programs save: a new file renamed over the old.
    testfiles::WriteAll(dir / "new.bmp", testfiles::BmpBuilder().Build());
    // The rename replaces a.bmp, so the name now leads to a different file from the one listed.
    // Comparing file identity alone would take it as new; the name has to count as well.
    std::filesystem::rename(dir / "new.bmp", dir / "a.bmp");
    driver::DropFiles(form, {dir / "a.bmp"});
    EXPECT_EQ(Listed(form), (std::vector<std::string>{NativePath(dir / "a.bmp")}));
}

// Each item's file stays known while items are taken out around it and the
// sorted list puts new ones before it.
TEST_F(FileList, RemovingItemsForgetsTheirFilesOnly) {
    // No file is written into this folder, so the items are missing files and have to be told
    // apart by their paths.
    testfiles::TempDir dir;
    auto at = [&](const char *name) { return NativePath(dir / name); };
    // left is what the list holds right after remove has run, before the three names are dropped
    // again.
    struct Case {
        const char *name;
        std::function<void(TForm1 *)> remove;
        std::vector<std::string> left;
    } cases[] = {
        {"Delete on the middle item",
         [](TForm1 *f) {
             driver::ClickItem(f->ListBox1, 1);
             // A failed ASSERT inside the lambda leaves only the lambda; the test goes on and then
             // stops at its own check of what is left.
             ASSERT_TRUE(driver::Focus(f->ListBox1));
             driver::Key(VK_DELETE);
         },
         {"c.bmp", "e.bmp"}},
        {"Delete on the first and last",
         [](TForm1 *f) {
             driver::ClickItem(f->ListBox1, 0);
             // The plain click selects the first item alone and the Ctrl click adds the third.
             // Taking out the first shifts the rest, so the remembered files must move along with
             // their items.
             driver::ClickItem(f->ListBox1, 2, ssCtrl);
             ASSERT_TRUE(driver::Focus(f->ListBox1));
             driver::Key(VK_DELETE);
         },
         {"d.bmp"}},
        {"Ctrl+Delete", [](TForm1 *f) { driver::ChooseMenu(f, f->Menu_cls); }, {}},
        {"the clear button", [](TForm1 *f) { driver::Click(f->Button_cls); }, {}},
    };
    for (const Case &c : cases) {
        driver::Click(form->Button_cls);
        // Each drop sorts before the one before it, shifting it on.
        for (const char *name : {"e.bmp", "d.bmp", "c.bmp"}) driver::DropFiles(form, {dir / name});
        c.remove(form);
        std::vector<std::string> left;
        for (const std::string &name : c.left) left.push_back(at(name.c_str()));
        ASSERT_EQ(Listed(form), left) << c.name;
        // All three come again: the removed ones must be accepted and the kept ones must not be
        // doubled. A file remembered against the wrong item would show up here as a missing or
        // repeated name.
        driver::DropFiles(form, {dir / "c.bmp", dir / "d.bmp", dir / "e.bmp"});
        EXPECT_EQ(Listed(form), (std::vector<std::string>{at("c.bmp"), at("d.bmp"), at("e.bmp")})) << c.name;
    }
}

// The order among names that differ only in case is the toolkit's own
// (tests/ui/qt has Qt's); every other pair is in case-insensitive order.
TEST_F(FileList, StaysSortedWithoutCaseAndKeepsDuplicates) {
    const std::vector<std::string> added = {"/x/b", "/x/B", "/x/a", "/x/C", "/x/b", "/x/A2"};
    // Added straight to the items and not by a drop, so the second "/x/b" is kept.
    for (const std::string &p : added) form->ListBox1->Items()->Add(p);
    auto folded = [](std::string text) {
        // The cast to unsigned char matters, as tolower is undefined for negative values, which a
        // plain char can hold.
        for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    std::vector<std::string> expected;
    for (const std::string &p : added) expected.push_back(folded(p));
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> listed;
    for (const std::string &p : Listed(form)) listed.push_back(folded(p));
    EXPECT_EQ(listed, expected);  // {"/x/a", "/x/a2", "/x/b", "/x/b", "/x/b", "/x/c"}
    // The folded comparison would miss a name whose case had been changed. Sorting both sides by
    // bytes compares the exact spellings while leaving the list's own order out of it.
    std::vector<std::string> sortedAsAdded = added, sortedAsListed = Listed(form);
    std::sort(sortedAsAdded.begin(), sortedAsAdded.end());
    std::sort(sortedAsListed.begin(), sortedAsListed.end());
    EXPECT_EQ(sortedAsListed, sortedAsAdded) << "every name kept, the duplicate too";
    EXPECT_EQ(driver::Items(form->ListBox1), Listed(form));
}

TEST_F(FileList, DropsOverAnyControlAddEveryPathWholeAndEachOnce) {
    testfiles::TempDir dir;
    // 304 characters, more than the 260 of MAX_PATH on Windows, so a fixed buffer of that size
    // would cut it. The file is not created; only its path has to arrive whole.
    const std::string longName = dir / (std::string(300, 'n') + ".bmp");
    const std::string folder = dir / "folder";
    std::filesystem::create_directories(folder);
    driver::DropFiles(form->ListBox1, {dir / "b.bmp", longName});
    driver::DropFiles(form->Edit2, {dir / "a.bmp", folder});
    driver::DropFiles(form->Button_cls, {dir / "b.bmp"});
    // The folder holds no picture: nothing of it is listed.
    EXPECT_EQ(Listed(form), (std::vector<std::string>{NativePath(dir / "a.bmp"), NativePath(dir / "b.bmp"),
                                                      NativePath(longName)}));
    EXPECT_EQ(form->Edit2->Text(), "");  // the edit box did not take the drop's text
}

TEST_F(FileList, DeleteRemovesTheSelectionAndCtrlDeleteEverything) {
    // Neighbours are the telling case: with 1 and 2 selected, deleting 1 moves "c" into its place,
    // so a loop going upwards by the old indices would miss it. Shift must not act like Ctrl,
    // which empties the list whatever is selected.
    struct Case {
        const char *name;
        std::vector<int> selected;
        TShiftState shift;
        std::vector<std::string> left;
    } cases[] = {
        {"none selected", {}, 0, {"a", "b", "c", "d"}},  {"some selected", {0, 2}, 0, {"b", "d"}},
        {"neighbours selected", {1, 2}, 0, {"a", "d"}},  {"all selected", {0, 1, 2, 3}, 0, {}},
        {"Shift+Delete", {3}, ssShift, {"a", "b", "c"}}, {"Ctrl+Delete, none selected", {}, ssCtrl, {}},
        {"Ctrl+Delete, one selected", {1}, ssCtrl, {}},
    };
    for (const Case &c : cases) {
        form->ListBox1->Clear();
        for (const char *p : {"a", "b", "c", "d"}) form->ListBox1->Items()->Add(p);
        for (int i = 0; i < 4; ++i) form->ListBox1->SetSelected(i, false);
        for (int i : c.selected) form->ListBox1->SetSelected(i, true);
        // Confirms the starting selection before the key is pressed, so a failure further on
        // points at the deletion and not at the setup.
        EXPECT_EQ(driver::Selection(form->ListBox1), c.selected) << c.name;
        ASSERT_TRUE(driver::Focus(form->ListBox1));
        driver::Key(VK_DELETE, c.shift);
        EXPECT_EQ(Listed(form), c.left) << c.name;
        EXPECT_EQ(driver::Items(form->ListBox1), c.left) << c.name;
    }
}

TEST_F(FileList, ClearButtonEmptiesTheList) {
    for (const char *p : {"a", "b"}) form->ListBox1->Items()->Add(p);
    driver::Click(form->Button_cls);
    EXPECT_TRUE(Listed(form).empty());
}

// A plain click replaces the selection and a Ctrl click adds to it: 1, then 1 and 3, then 0 alone.
TEST_F(FileList, ClickingItemsSelectsThemAsTheListDoes) {
    for (const char *p : {"a", "b", "c", "d"}) form->ListBox1->Items()->Add(p);
    driver::ClickItem(form->ListBox1, 1);
    EXPECT_EQ(driver::Selection(form->ListBox1), (std::vector<int>{1}));
    driver::ClickItem(form->ListBox1, 3, ssCtrl);
    EXPECT_EQ(driver::Selection(form->ListBox1), (std::vector<int>{1, 3}));
    EXPECT_EQ(form->ListBox1->SelCount(), 2);
    driver::ClickItem(form->ListBox1, 0);
    EXPECT_EQ(driver::Selection(form->ListBox1), (std::vector<int>{0}));
    EXPECT_TRUE(form->ListBox1->Selected(0));
}

}  // namespace
