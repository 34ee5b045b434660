// Opening listed files on Windows: each selected file, by Enter or a
// double-click, goes to ShellExecuteW whole, with the verb "open" and its
// own folder as the working folder; seen through the layer's hooks, so
// that no program starts.
#include "win32/Win32Access.h"
// The layer's headers before <windows.h>, which Win32Access.h includes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "FormsTest.h"
#include "LayerWatch.h"

namespace {

std::string U(const std::wstring &text) {
    std::string utf8(text.size() * 3, '\0');
    utf8.resize(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, nullptr));
    return utf8;
}

class FileListOpener : public FormsTest {
protected:
    void SetUp() override {
        FormsTest::SetUp();
        layerwatch::shellExecute = [this](const std::wstring &verb, const std::wstring &file,
                                          const std::wstring &directory, int) -> intptr_t {
            std::wstring lowered = verb;
            for (wchar_t &c : lowered) c = static_cast<wchar_t>(std::towlower(c));
            calls.push_back(U(lowered) + "|" + U(file) + "|" + U(directory));
            return 42;
        };
    }
    void TearDown() override {
        layerwatch::shellExecute = nullptr;
        FormsTest::TearDown();
    }
    // The calls so far as "verb|file|folder", in the order of the list.
    std::vector<std::string> Calls() const {
        std::vector<std::string> sorted = calls;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    std::vector<std::string> calls;
};

TEST_F(FileListOpener, EnterAndDoubleClickOpenEachSelectedFileWholeInItsOwnFolder) {
    const std::vector<std::string> paths = {"C:\\t\\a b;touch x.bmp", "C:\\t\\b.bmp",
                                            "C:\\写真\\花 $(id).bmp"};
    for (const std::string &p : paths) form->ListBox1->Items()->Add(p);
    ASSERT_EQ(Listed(form), paths);

    ASSERT_TRUE(driver::Focus(form->ListBox1));
    driver::Key(VK_RETURN);  // nothing selected, nothing opened
    EXPECT_TRUE(calls.empty());
    form->ListBox1->SetSelected(0, true);
    form->ListBox1->SetSelected(2, true);
    driver::Key(VK_RETURN);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"open|C:\\t\\a b;touch x.bmp|C:\\t",
                                                 "open|C:\\写真\\花 $(id).bmp|C:\\写真"}));
    EXPECT_EQ(Listed(form), paths);

    calls.clear();
    driver::ClickItem(form->ListBox1, 1);  // selects it alone
    EXPECT_EQ(driver::Selection(form->ListBox1), (std::vector<int>{1}));
    driver::DoubleClickItem(form->ListBox1, 1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"open|C:\\t\\b.bmp|C:\\t"}));
}

}  // namespace
