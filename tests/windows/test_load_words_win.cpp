// A driver that does not load is told in the system's own words: the trace
// line beside the refusal's code and the call's answer (the load failure the
// tool prints) both carry FormatMessage's text of LoadLibrary's error.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "api/call_answer.h"
#include "api/reviv_private.h"
#include "reviv.h"

namespace {

// The system's words for error, as the test reads them itself, the file
// named where they have a place for it.
std::string Words(DWORD error, const std::string &path) {
    char text[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) --n;
    std::string words(text, n);
    if (const size_t at = words.find("%1"); at != std::string::npos) words.replace(at, 2, path);
    return words;
}

std::string TempFolder() {
    char dir[MAX_PATH] = {};
    const DWORD n = GetTempPathA(sizeof dir, dir);
    return std::string(dir, n);
}

struct LoadCase {
    const char *name;
    std::string path;
    DWORD error;  // what LoadLibrary says of it
};

void ExpectRefusedInWords(const LoadCase &c) {
    SCOPED_TRACE(c.name);
    const std::string words = Words(c.error, c.path);
    ASSERT_FALSE(words.empty()) << "no system text for error " << c.error;
    REVIV_CALL_ANSWER answer{};
    testing::internal::CaptureStderr();
    int rc = 0;
    {
        HSM_AnswerScope scope(&answer);
        rc = PXAPI_HSM_LoadHSM(c.path.c_str());
    }
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(trace, "Path : " + c.path +
                         "\nLoad Library fail\nPXCK_HSM_LoadDLL fail(7d02:32002)\nLoad Library error: " + words + "\n");
    EXPECT_EQ(std::string(answer.loadFailure), words);
}

TEST(LoadWords, AMissingDriverIsToldInTheSystemsWords) {
    ExpectRefusedInWords({"missing", TempFolder() + "reviv-no-such-driver.dll", ERROR_MOD_NOT_FOUND});
}

TEST(LoadWords, AFileThatIsNoDllIsToldInTheSystemsWords) {
    const std::string path = TempFolder() + "reviv-not-a-dll-" + std::to_string(GetCurrentProcessId()) + ".dll";
    {
        std::ofstream out(path, std::ios::binary);
        out << "this is a text file, not a DLL\n";
    }
    ExpectRefusedInWords({"not a DLL", path, ERROR_BAD_EXE_FORMAT});
    std::remove(path.c_str());
}

}  // namespace
