// What the tool reads and what it prints of what it read: inputs that are no
// file, inputs larger than the library takes, a conversion in pieces, and names
// with control characters on a terminal and in JSON.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cert/cert_builder.h"
#include "cli/core/cli_text.h"
#include "run_tool.h"
#include "support/pty_typing.h"

namespace {

// A scratch directory, removed with what it holds.
class Scratch {
public:
    Scratch() {
        char tmpl[] = "/tmp/reviv-cli-input-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    ~Scratch() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    std::string Write(const std::string &name, const std::string &bytes) const {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string Dir(const std::string &name) const {
        const std::string path = dir_ + "/" + name;
        mkdir(path.c_str(), 0700);
        return path;
    }

private:
    std::string dir_;
};

std::string Str(const certtest::Bytes &b) { return std::string(b.begin(), b.end()); }

// The tool through the shell, for redirections.
ToolResult Shell(const std::string &command) { return RunProgram("/bin/sh", {"-c", command}); }
const std::string kTool = std::string(REVIV_TEST_BINARY_DIR) + "/reviv";

TEST(ToolInput, RefusesWhatIsNoFileOrPipeAndWhatIsTooLarge) {
    Scratch s;
    const std::string dir = s.Dir("d");
    const std::string module = FAKEP11_MODULE_PATH;
    const std::string big = s.Write("big.der", std::string(70000, '\x30'));
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string err;
    };
    const Case cases[] = {
        {{"certinfo", dir}, "", ": a directory, not a regular file or a pipe\n"},
        {{"certinfo", "/dev/zero"}, "", "cannot read /dev/zero: not a regular file or a pipe\n"},
        {{"certinfo", big}, "", ": larger than the 65536 octets the library takes\n"},
        {{"certinfo", "-"}, std::string(70000, 'A'), "cannot read -: larger than the 65536 octets the library takes\n"},
        {{"put", "--dn", "cn=x-00", "--in", dir, "--kind", "3", "--module", module, "--pin-stdin"},
         "1234\n",
         "reviv put: cannot read " + dir + ": a directory, not a regular file or a pipe\n"},
        {{"put", "--dn", "cn=x-00", "--in", "/dev/zero", "--kind", "7", "--module", module, "--pin-stdin"},
         "1234\n",
         "reviv put: cannot read /dev/zero: not a regular file or a pipe\n"},
        {{"sign", "--dn", "cn=x-00", "--in", dir, "--out", "-", "--module", module, "--pin-stdin"},
         "1234\n",
         "reviv sign: cannot read " + dir + ": a directory, not a regular file or a pipe\n"},
        {{"sign", "--dn", "cn=x-00", "--in", "/dev/zero", "--raw", "--out", "-", "--module", module, "--pin-stdin"},
         "1234\n",
         "reviv sign: cannot read /dev/zero: not a regular file or a pipe\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const ToolResult r = RunTool(c.args, c.input);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.args[0] != "certinfo") EXPECT_EQ(r.out, "");
    }
    // Standard input a directory.
    const ToolResult r = Shell(kTool + " convert --from utf-8 --to euc-kr < " + dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "reviv convert: cannot read standard input: a directory, not a regular file or a pipe\n");
    EXPECT_EQ(r.out, "");
}

// An input of several pieces whose cuts fall inside characters converts whole:
// there and back again gives the input.
TEST(ToolInput, ConvertTakesALargeInputWholeInPieces) {
    Scratch s;
    std::string text;
    for (int i = 0; text.size() < 5u * 1024 * 1024; ++i) text += "\xea\xb0\x80\xeb\x82\x98" + std::to_string(i);
    const std::string in = s.Write("in.txt", text);
    for (const char *via : {"euc-kr", "utf-16le", "cp949"}) {
        SCOPED_TRACE(via);
        const ToolResult r = Shell(kTool + " convert --from utf-8 --to " + via + " < " + in + " | " + kTool +
                                   " convert --from " + via + " --to utf-8");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == text) << "got " << r.out.size() << " of " << text.size() << " bytes";
    }
    // A bad character far into the input: the offset counts from the start, the status is 1.
    const std::string bad = text.substr(0, 3u * 1024 * 1024 + 1) + "\xff" + "abc";
    const std::string badPath = s.Write("bad.txt", bad);
    const ToolResult r = Shell(kTool + " convert --from utf-8 --to euc-kr < " + badPath + " > /dev/null");
    EXPECT_EQ(r.status, 1);
    // The cut keeps whole characters: the offset is that of the 0xff byte or the character it cuts.
    const size_t at = r.err.rfind("at byte offset ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const size_t offset = std::stoul(r.err.substr(at + 15));
    EXPECT_LE(offset, 3u * 1024 * 1024 + 1);
    EXPECT_GE(offset, 3u * 1024 * 1024 + 1 - 6);
}

// Runs the tool with its standard output on a terminal; what the terminal got.
std::string OnTerminal(const std::vector<std::string> &args) {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return "";
    if (pid == 0) {
        std::vector<char *> argv{const_cast<char *>(kTool.c_str())};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(kTool.c_str(), argv.data());
        _exit(127);
    }
    const std::string seen = support::ReadAll(master);
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    return seen;
}

TEST(ToolOutput, ControlCharactersOfANameAreEscapedOnATerminalAndInJson) {
    Scratch s;
    certtest::CertSpec spec;
    spec.subject = {{"CN", "a\x1b[2Jb\x07", V_ASN1_UTF8STRING}};
    const std::string cert = s.Write("esc.der", Str(certtest::MakeCert(spec)));

    const std::string screen = OnTerminal({"certinfo", cert});
    EXPECT_EQ(screen.find('\x1b'), std::string::npos) << screen;
    EXPECT_NE(screen.find("cn=a\\x1b[2Jb\\x07"), std::string::npos) << screen;

    // Into a pipe the text stays as it is, as ls leaves it.
    ToolResult r = RunTool({"certinfo", cert});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("cn=a\x1b[2Jb\x07"), std::string::npos) << r.out;

    r = RunTool({"certinfo", "--json", cert});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\"cn=a\\u001b[2Jb\\u0007\""), std::string::npos) << r.out;
    EXPECT_EQ(OnTerminal({"certinfo", "--json", cert}).find('\x1b'), std::string::npos);
}

TEST(ToolOutput, EscapeTable) {
    struct Case {
        std::string in, terminal, json;
    };
    const Case cases[] = {
        {"plain", "plain", "\"plain\""},
        {"a\x1b[2J", "a\\x1b[2J", "\"a\\u001b[2J\""},
        {std::string("nul\0end", 7), "nul\\x00end", "\"nul\\u0000end\""},
        {"tab\tdel\x7f", "tab\\x09del\\x7f", "\"tab\\u0009del\\u007f\""},
        {"c1 \xc2\x9b"
         "2J",
         "c1 \\xc2\\x9b2J", "\"c1 \\u009b2J\""},  // CSI as one UTF-8 character
        {"\xea\xb0\x80 \xc2\xa9", "\xea\xb0\x80 \xc2\xa9", "\"\xea\xb0\x80 \xc2\xa9\""},
        {"q\"b\\s", "q\"b\\s", "\"q\\\"b\\\\s\""},  // a DN's escapes stay as typed on a terminal
    };
    for (const auto &c : cases) {
        EXPECT_EQ(EscapeControls(c.in), c.terminal);
        EXPECT_EQ(JsonString(c.in), c.json);
    }
}

// Columns on a UTF-8 terminal (the test runs in the C locale's encoding, not
// EUC-KR): a Hangul syllable, a CJK ideograph, a fullwidth form two; a
// combining mark none; a byte that starts no character one.
TEST(ToolOutput, DisplayWidthTable) {
    struct Case {
        std::string text;
        size_t width;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"홍길동", 6},
        {"cn=홍길동()0001234567890123", 27},
        {"漢字", 4},
        {"ＡＢ", 4},
        {"e\xcc\x81", 1},                 // e and a combining acute accent
        {"\xe1\x84\x92\xe1\x85\xa9", 2},  // conjoining jamo: one syllable
        {"\xff\xfe", 2},
        {"\xea\xb0", 2},  // a cut sequence: each byte a column
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DisplayWidth(c.text), c.width);
        EXPECT_EQ(DisplayWidth(PadToWidth(c.text, 30)), std::max<size_t>(30, c.width));
    }
    EXPECT_EQ(Counted(0, "slot", "slots"), "0 slots");
    EXPECT_EQ(Counted(1, "slot", "slots"), "1 slot");
    EXPECT_EQ(Counted(2, "certificate", "certificates"), "2 certificates");
}

}  // namespace
