// Where the trace lines go: REVIV_TRACE read at the first line, or a sink set.
// Each test runs in a process of its own, so each first line is the process's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>

#include "platform/trace.h"
#include "support/portable.h"

namespace {

// Read as text: on Windows the lines end in CR LF in the file.
std::string FileText(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A name of its own in the temporary folder, which other runs of the suite
// share: every process's std::rand() starts with the same number.
std::string TempPath(const char *name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("reviv-trace-") + name + "-" + std::to_string(std::random_device()()) + ".log"))
        .string();
}

// What two lines write to the standard error stream.
std::string TraceTwoLines() {
    testing::internal::CaptureStderr();
    HSM_Trace("one %d\n", 1);
    HSM_Trace("two\n");
    return testing::internal::GetCapturedStderr();
}

struct EnvCase {
    const char *name;
    const char *value;  // null: unset
    const char *onStderr;
};

const EnvCase kEnvCases[] = {
    {"Unset", nullptr, "one 1\ntwo\n"},
    {"Empty", "", "one 1\ntwo\n"},
    {"Stderr", "stderr", "one 1\ntwo\n"},
    {"Off", "off", ""},
};

void PrintTo(const EnvCase &c, std::ostream *os) { *os << c.name; }

class TraceEnv : public ::testing::TestWithParam<EnvCase> {};

TEST_P(TraceEnv, ChoosesTheStream) {
    if (GetParam().value)
        portable::SetEnv("REVIV_TRACE", GetParam().value);
    else
        portable::UnsetEnv("REVIV_TRACE");
    EXPECT_EQ(TraceTwoLines(), GetParam().onStderr);
    // Read once: a later change of the variable changes nothing.
    portable::SetEnv("REVIV_TRACE", GetParam().value && !std::strcmp(GetParam().value, "off") ? "stderr" : "off");
    EXPECT_EQ(TraceTwoLines(), GetParam().onStderr);
}

INSTANTIATE_TEST_SUITE_P(Values, TraceEnv, ::testing::ValuesIn(kEnvCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Trace, AFileIsAppendedTo) {
    const std::string path = TempPath("file");
    { std::ofstream(path) << "before\n"; }
    portable::SetEnv("REVIV_TRACE", path.c_str());
    EXPECT_EQ(TraceTwoLines(), "");
    // Written at once, not when the process ends.
    EXPECT_EQ(FileText(path), "before\none 1\ntwo\n");
    PLT_SetTraceSink(nullptr);  // Windows removes no open file
    std::filesystem::remove(path);
}

TEST(Trace, AFileThatDoesNotOpenLeavesTheLinesOnStderr) {
    const std::string path = TempPath("nodir") + "/no/such/dir/trace.log";
    portable::SetEnv("REVIV_TRACE", path.c_str());
    const std::string err = TraceTwoLines();
    EXPECT_EQ(err.rfind("REVIV_TRACE: cannot open " + path + ": ", 0), 0u) << err;
    EXPECT_NE(err.find("; the trace goes to standard error\none 1\ntwo\n"), std::string::npos) << err;
}

TEST(Trace, ASinkSetWinsOverTheVariable) {
    portable::SetEnv("REVIV_TRACE", "stderr");
    EXPECT_TRUE(PLT_SetTraceSink("off"));
    EXPECT_EQ(TraceTwoLines(), "");
    EXPECT_TRUE(PLT_SetTraceSink(nullptr));
    EXPECT_EQ(TraceTwoLines(), "one 1\ntwo\n");
    const std::string path = TempPath("set");
    EXPECT_TRUE(PLT_SetTraceSink(path.c_str()));
    EXPECT_EQ(TraceTwoLines(), "");
    EXPECT_TRUE(PLT_SetTraceSink("stderr"));  // closes the file
    EXPECT_EQ(FileText(path), "one 1\ntwo\n");
    std::filesystem::remove(path);
}

}  // namespace
