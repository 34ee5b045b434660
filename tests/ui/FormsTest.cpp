/*
 * Builds both forms before each test and destroys them afterwards, and offers two helpers, one
 * reading the list item by item and one rewriting slashes.
 */
#include "FormsTest.h"

#include <algorithm>
#include <filesystem>

void FormsTest::SetUp() {
    const char *const program[] = {"tavelin"};
    // Set before Form1 is created, so that paths from another test's command line do not enter its
    // list.
    SetCommandLine(1, program);
    Application->CreateForm(Form1);
    Application->CreateForm(AboutBox);
    form = Form1;
    ASSERT_TRUE(driver::ShowAndActivate(form));
}

void FormsTest::TearDown() {
    delete AboutBox;
    AboutBox = nullptr;
    delete Form1;
    Form1 = nullptr;
    form = nullptr;
}

std::vector<std::string> Listed(TForm1 *form) {
    std::vector<std::string> items;
    for (int i = 0; i < form->ListBox1->Items()->Count(); ++i)
        items.push_back(form->ListBox1->Items()->Strings(i));
    return items;
}

std::string NativePath(const std::string &path) {
    std::string native = path;
    std::replace(native.begin(), native.end(), '/',
                 static_cast<char>(std::filesystem::path::preferred_separator));
    return native;
}
