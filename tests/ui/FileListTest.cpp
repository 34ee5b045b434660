// Paths into the list (command line, drops) and out of it (Delete, the
// clear commands).
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "FormsTest.h"
#include "TestFiles.h"

namespace {

// Uses no fixture, because FormsTest::SetUp passes only the program name and creates the form
// itself, which would be too late for these arguments.
TEST(FileListStart, CommandLineArgumentsAreListedSorted) {
    const char *const argv[] = {"tavelin", "/t/b.bmp", "/t/C.bmp", "/t/with blank.bmp", "/t/a.bmp"};
    // The arguments must be in place before CreateForm, as nothing later in the test hands them
    // over. The count of 5 includes the program name, which is not listed, so four paths are
    // expected. Byte order would put C.bmp first; ignoring case puts it after b.bmp.
    SetCommandLine(5, argv);
    Application->CreateForm(Form1);
    EXPECT_EQ(Listed(Form1),
              (std::vector<std::string>{"/t/a.bmp", "/t/b.bmp", "/t/C.bmp", "/t/with blank.bmp"}));
    EXPECT_EQ(driver::Items(Form1->ListBox1), Listed(Form1));
    delete Form1;
    // The global is cleared as well, so that it does not point to the deleted form when a later
    // test runs.
    Form1 = nullptr;
}

class FileList : public FormsTest {};

// The order among names that differ only in case is the toolkit's own
// (tests/ui/qt has Qt's); every other pair is in case-insensitive order.
TEST_F(FileList, StaysSortedWithoutCaseAndKeepsDuplicates) {
    const std::vector<std::string> added = {"/x/b", "/x/B", "/x/a", "/x/C", "/x/b", "/x/A2"};
    for (const std::string &p : added) form->ListBox1->Items()->Add(p);
    auto folded = [](std::string text) {
        // std::tolower is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast to unsigned char.
        for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    std::vector<std::string> expected;
    for (const std::string &p : added) expected.push_back(folded(p));
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> listed;
    // The listed names are folded but not sorted, so this comparison checks the list's own order.
    // Folding hides how "/x/b" and "/x/B" are placed among themselves.
    for (const std::string &p : Listed(form)) listed.push_back(folded(p));
    EXPECT_EQ(listed, expected);  // {"/x/a", "/x/a2", "/x/b", "/x/b", "/x/b", "/x/c"}
    // Folding would also hide a name whose case was altered. Sorting the unfolded names on both
    // sides compares exact spelling and number, whatever their order.
    std::vector<std::string> sortedAsAdded = added, sortedAsListed = Listed(form);
    std::sort(sortedAsAdded.begin(), sortedAsAdded.end());
    std::sort(sortedAsListed.begin(), sortedAsListed.end());
    EXPECT_EQ(sortedAsListed, sortedAsAdded) << "every name kept, the duplicate too";
    EXPECT_EQ(driver::Items(form->ListBox1), Listed(form));
}

TEST_F(FileList, DropsOverAnyControlAddEveryPathWhole) {
    testfiles::TempDir dir;
    // The name is 304 characters long, past the 260 of MAX_PATH on Windows. Only the folder is
    // created on disk; the files are dropped as bare paths.
    const std::string longName = dir / (std::string(300, 'n') + ".bmp");
    const std::string folder = dir / "folder";
    std::filesystem::create_directories(folder);
    driver::DropFiles(form->ListBox1, {dir / "b.bmp", longName});
    driver::DropFiles(form->Edit2, {dir / "a.bmp", folder});
    driver::DropFiles(form->Button_cls, {dir / "b.bmp"});
    // Five paths were dropped and five are expected: b.bmp came in two separate drops and stays
    // twice, and the folder is listed as itself.
    EXPECT_EQ(Listed(form), (std::vector<std::string>{NativePath(dir / "a.bmp"), NativePath(dir / "b.bmp"),
                                                      NativePath(dir / "b.bmp"), NativePath(folder),
                                                      NativePath(longName)}));
    EXPECT_EQ(form->Edit2->Text(), "");  // the edit box did not take the drop's text
}

TEST_F(FileList, DeleteRemovesTheSelectionAndCtrlDeleteEverything) {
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
        // Each case deletes items, so the list is refilled every time. The names are added in
        // sorted order, so index 0 is "a" and 3 is "d"; selecting {0, 2} therefore leaves b and d.
        form->ListBox1->Clear();
        for (const char *p : {"a", "b", "c", "d"}) form->ListBox1->Items()->Add(p);
        // Clearing each item first keeps the case independent of any selection the list makes by
        // itself.
        for (int i = 0; i < 4; ++i) form->ListBox1->SetSelected(i, false);
        for (int i : c.selected) form->ListBox1->SetSelected(i, true);
        EXPECT_EQ(driver::Selection(form->ListBox1), c.selected) << c.name;
        // The key goes to the focused control, so without focus the rest of the case would prove
        // nothing.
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

TEST_F(FileList, ClickingItemsSelectsThemAsTheListDoes) {
    for (const char *p : {"a", "b", "c", "d"}) form->ListBox1->Items()->Add(p);
    driver::ClickItem(form->ListBox1, 1);
    EXPECT_EQ(driver::Selection(form->ListBox1), (std::vector<int>{1}));
    // Ctrl adds item 3 to the selection, while the plain click on item 0 further down replaces
    // both earlier ones.
    driver::ClickItem(form->ListBox1, 3, ssCtrl);
    EXPECT_EQ(driver::Selection(form->ListBox1), (std::vector<int>{1, 3}));
    EXPECT_EQ(form->ListBox1->SelCount(), 2);
    driver::ClickItem(form->ListBox1, 0);
    EXPECT_EQ(driver::Selection(form->ListBox1), (std::vector<int>{0}));
    EXPECT_TRUE(form->ListBox1->Selected(0));
}

}  // namespace
