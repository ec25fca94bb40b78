/*
 * Checks the file filter held in message 2012, split into its parts, and the system directory
 * call, first with a path set by the test and then with the native one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/system_dir.h"
#include "support/seams.h"

namespace {

// The filter is a run of terminated strings closed by an empty one, so each step skips a text and
// its terminator.
std::vector<std::string> FilterParts(const char *filter) {
    std::vector<std::string> parts;
    for (const char *p = filter; *p != '\0'; p += std::strlen(p) + 1) parts.emplace_back(p);
    return parts;
}

#ifndef _WIN32
// Every piece of the filter is converted, not only the text before its first terminator.
TEST(InstallerFilter, KoreanPiecesReachANonUtf8LocaleConverted) {
    setenv("LC_ALL", "ko_KR.EUC-KR", 1);
    // The message must be fetched while LC_ALL still names EUC-KR. The parts are copies and
    // outlive the change back.
    const std::vector<std::string> parts = FilterParts(DLG_MSG(2012));
    unsetenv("LC_ALL");
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].rfind("\xbc\xb3\xc4\xa1 \xc6\xd0\xc5\xb0\xc1\xf6 (", 0), 0u);  // 설치 패키지
    EXPECT_EQ(parts[2].rfind("\xb8\xf0\xb5\xe7 \xc6\xc4\xc0\xcf (", 0), 0u);          // 모든 파일
    EXPECT_EQ(parts[1].find(std::string("*.") + PLT_INSTALLER_EXTENSION), 0u);
}
#endif

TEST(InstallerFilter, FirstPatternIsTheDefaultExtension) {
    const std::vector<std::string> parts = FilterParts(DLG_MSG(2012));
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[1].find(std::string("*.") + PLT_INSTALLER_EXTENSION), 0u) << parts[1];
}

TEST(SystemDirectory, LengthOrSizeNeeded) {
    PLT_SetSystemDirectory("/some/dir");
    char small[4];
    // The path has 9 characters. Too small a buffer returns the size needed with the terminator,
    // 10; a large enough one returns the length without it, 9.
    EXPECT_EQ(PLT_GetSystemDirectory(small, sizeof small), 10u);
    char big[64];
    EXPECT_EQ(PLT_GetSystemDirectory(big, sizeof big), 9u);
    EXPECT_STREQ(big, "/some/dir");
    // Null brings back the native directory, which also keeps the test's path from later tests.
    PLT_SetSystemDirectory(nullptr);
    const unsigned length = PLT_GetSystemDirectory(big, sizeof big);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::string(big, length), PLT_NativeSystemDirectory());
#ifdef _WIN32
    // The drivers live where the system keeps its own DLLs.
    std::string lower(big, length);
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower.substr(lower.size() - 9), "\\system32") << big;
#endif
}

}  // namespace
