// What Windows reads from each program's resources: the version the
// project's one version names, and the icon with every size a screen asks
// for, each drawable at its size.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "TavelinVersion.h"

namespace {

struct Program {
    const char *name;  // of the test case
    const char *path;
    const wchar_t *file;  // its OriginalFilename
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Program.
// Without it, failure messages would show the struct as raw bytes.
void PrintTo(const Program &program, std::ostream *out) {
    *out << program.name;
}

// The window program is listed only when the build defines its path; the swap program is always
// tested.
std::vector<Program> Programs() {
    std::vector<Program> programs{{"Swap", TAVELIN_SWAP_EXE, L"tavelin-swap.exe"}};
#ifdef TAVELIN_EXE
    programs.push_back({"Window", TAVELIN_EXE, L"tavelin.exe"});
#endif
    return programs;
}

std::wstring Wide(const std::string &utf8) {
    // UTF-8 never takes fewer bytes than UTF-16 takes units, so the byte count is room enough. The
    // resize then cuts to the units written; empty input makes the call return 0 and gives an
    // empty string.
    std::wstring wide(utf8.size(), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(
        CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), static_cast<int>(wide.size()))));
    return wide;
}

// The project's version as Windows' four 16-bit numbers: major, then the two
// digits after the point, one digit standing for two: "1.01" is 1.1.0.0,
// "1.1" is 1.10.0.0.
std::vector<uint16_t> VersionNumbers() {
    const std::string version = TAVELIN_VERSION;
    const size_t point = version.find('.');
    std::string fraction = point == std::string::npos ? "00" : version.substr(point + 1);
    if (fraction.size() == 1) fraction += '0';
    // Without a point, find gives npos and substr takes the whole text, so "2" becomes 2.0.0.0.
    // stoi drops the leading zero of "01" and throws if there are no digits to read.
    return {static_cast<uint16_t>(std::stoi(version.substr(0, point))),
            static_cast<uint16_t>(std::stoi(fraction)), 0, 0};
}

class Resources : public testing::TestWithParam<Program> {};

}  // namespace

TEST_P(Resources, VersionIsTheProjects) {
    const std::wstring path = Wide(GetParam().path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource: " << GetLastError();
    std::vector<uint8_t> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    // VerQueryValueW returns pointers into info, not copies, so the buffer must outlive this and
    // the other values queried below.
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xfeef04bdu);
    const std::vector<uint16_t> v = VersionNumbers();
    // Packs two 16-bit numbers into each half, the first one high: "1.01" gives ms 0x00010001,
    // "1.1" gives 0x0001000A, and ls is 0 for both.
    const DWORD ms = (DWORD{v[0]} << 16) | v[1], ls = (DWORD{v[2]} << 16) | v[3];
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    // The strings in the language and code page the resource itself names.
    struct Translation {
        WORD language, codePage;
    } *translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void **>(&translation), &length));
    ASSERT_GE(length, sizeof(Translation));
    wchar_t block[64];
    // The key is the language and then the code page, each as four hex digits: 0x0409 and 0x04b0
    // give \StringFileInfo\040904b0\.
    swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation->language, translation->codePage);
    // Kept in a variable because the table below holds only its c_str() pointer.
    const std::wstring version = Wide(TAVELIN_VERSION);
    const struct {
        const char *name;
        const wchar_t *expected;  // nullptr: any text but none
    } strings[] = {
        {"CompanyName", nullptr},         {"FileDescription", nullptr},
        {"ProductName", L"Tavelin"},      {"ProductVersion", version.c_str()},
        {"FileVersion", version.c_str()}, {"OriginalFilename", GetParam().file},
    };
    for (const auto &s : strings) {
        SCOPED_TRACE(s.name);
        wchar_t *value = nullptr;
        const bool found = VerQueryValueW(info.data(), (std::wstring(block) + Wide(s.name)).c_str(),
                                          reinterpret_cast<void **>(&value), &length);
        ASSERT_TRUE(found && value);
        // The reported length can include the terminating null, which would spoil the comparison;
        // wcsnlen stops at the null and never looks past length.
        const std::wstring text(value, wcsnlen(value, length));
        if (s.expected)
            EXPECT_TRUE(text == s.expected);
        else
            EXPECT_FALSE(text.empty());
    }
}

TEST_P(Resources, IconOneHasEverySize) {
    // Mapped as data, so none of the program's code runs and only its resources are reachable.
    const HMODULE module = LoadLibraryExW(Wide(GetParam().path).c_str(), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(module) << GetLastError();
    const HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_TRUE(group) << "no icon group 1";
    // The pointer leads into the mapped module and is not freed by itself; it is valid only until
    // FreeLibrary.
    const auto *dir = static_cast<const uint8_t *>(LockResource(LoadResource(module, group)));
    const DWORD dirSize = SizeofResource(module, group);
    ASSERT_TRUE(dir);
    ASSERT_GE(dirSize, 6u);
    auto u16 = [](const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); };
    auto u32 = [](const uint8_t *p) {
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    };
    EXPECT_EQ(u16(dir + 2), 1u);  // icons, not cursors
    const unsigned count = u16(dir + 4);
    // Six header bytes and 14 per entry, so seven images make 104. The check also keeps the loop
    // below inside the resource.
    ASSERT_EQ(dirSize, 6u + 14u * count);

    std::set<int> sizes;
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t *entry = dir + 6 + 14 * i;
        // The sizes are single bytes and cannot hold 256, so 0 stands for it.
        const int width = entry[0] ? entry[0] : 256, height = entry[1] ? entry[1] : 256;
        EXPECT_EQ(width, height);
        sizes.insert(width);
        // The entry holds the image's resource number at byte 12 and its length at byte 8, which
        // must agree with the resource found.
        const HRSRC image =
            FindResourceW(module, MAKEINTRESOURCEW(u16(entry + 12)), MAKEINTRESOURCEW(3));  // RT_ICON
        ASSERT_TRUE(image) << "icon image of " << width << " px is missing";
        EXPECT_EQ(SizeofResource(module, image), u32(entry + 8)) << width;
        auto *bits = static_cast<BYTE *>(LockResource(LoadResource(module, image)));
        ASSERT_TRUE(bits);
        // Drawn by the system at its size: the image is whole and readable.
        const HICON icon =
            CreateIconFromResourceEx(bits, SizeofResource(module, image), TRUE, 0x00030000, width, height, 0);
        ASSERT_TRUE(icon) << "icon of " << width << " px cannot be made: " << GetLastError();
        ICONINFO iconInfo{};
        ASSERT_TRUE(GetIconInfo(icon, &iconInfo));
        BITMAP bitmap{};
        // A monochrome icon has no colour bitmap, so its mask is measured instead. Only the width
        // is compared, as such a mask is twice the icon's height.
        GetObjectW(iconInfo.hbmColor ? iconInfo.hbmColor : iconInfo.hbmMask, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, width);
        // GetIconInfo makes new bitmaps that belong to the caller; DestroyIcon does not release
        // them.
        if (iconInfo.hbmColor) DeleteObject(iconInfo.hbmColor);
        if (iconInfo.hbmMask) DeleteObject(iconInfo.hbmMask);
        DestroyIcon(icon);
    }
    // The set merges entries of the same size, so several colour depths are allowed, but a missing
    // or an additional size fails.
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 128, 256}));
    FreeLibrary(module);
}

// The names become the ends of the test names, as in Programs/Resources.IconOneHasEverySize/Swap,
// so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Programs, Resources, testing::ValuesIn(Programs()),
                         [](const testing::TestParamInfo<Program> &info) {
                             return std::string(info.param.name);
                         });
