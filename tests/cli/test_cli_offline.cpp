// The subcommands that need no token: dn2der, convert, --help, usage errors.
#include <gtest/gtest.h>

#include <cstdint>

#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "cli/core/cli_files.h"
#include "cli/core/result_names.h"
#include "reviv_version.h"
#include "run_tool.h"
#include "token/ckr_names.h"
#include "token/noted_calls.h"

namespace {

// The result is raw octets in a string and may hold zeros. Empty text skips ParseHex, so an empty
// input in the conversion table stays empty and raises no failure. Bad digits record a test
// failure but do not stop the caller.
std::string Unhex(const std::string &hex) {
    Bytes b;
    if (!hex.empty()) EXPECT_TRUE(ParseHex(hex, b)) << hex;
    return std::string(b.begin(), b.end());
}

std::string Hex(const std::string &s) { return HexOf(reinterpret_cast<const unsigned char *>(s.data()), s.size()); }

}  // namespace

// Checks the encoding twice: octet by octet against a fixed value, then by letting libcrypto parse
// it and print the name.
TEST(Dn2Der, KoreanNameIsTheDerNameLibcryptoReads) {
    // 홍길동 typed in UTF-8, stored as a UTF8String; c=KR a PrintableString; last component first.
    auto r = RunTool({"dn2der", "cn=\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99,o=REVIV,c=KR"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The outer length 0x31 is 49, the sum of the three sets with their headers: 13 for c, 16 for
    // o and 20 for cn. Tag 13 marks the PrintableString, 0c the UTF8Strings.
    EXPECT_EQ(r.out,
              "3031310b3009060355040613024b52310e300c060355040a0c0552455649563112301006035504030c09"
              "ed998deab8b8eb8f99\n");
    // The closing newline is cut off, since what remains must be pure hexadecimal.
    const std::string der = Unhex(r.out.substr(0, r.out.size() - 1));
    const auto *p = reinterpret_cast<const unsigned char *>(der.data());
    X509_NAME *name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(name, nullptr);
    char line[256];
    X509_NAME_oneline(name, line, sizeof line);
    // The oneline form follows the encoded order, so C comes first although it was typed last, and
    // octets outside printable ASCII appear as \xHH.
    EXPECT_STREQ(line, "/C=KR/O=REVIV/CN=\\xED\\x99\\x8D\\xEA\\xB8\\xB8\\xEB\\x8F\\x99");
    X509_NAME_free(name);
}

TEST(Dn2Der, Refusals) {
    // A character the Korean code page lacks never reaches the library.
    auto r = RunTool({"dn2der", "cn=\xF0\x9F\x98\x80"});
    // Status 2 means the tool itself turned the argument down; the overlong name below gets status
    // 1 and a message naming the library call that failed.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("has a character the Korean code page lacks"), std::string::npos) << r.err;
    r = RunTool({"dn2der", "cn=" + std::string(300, 'a')});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("reviv: PXAPI_CSP_DnToDer: "), 0u) << r.err;
    EXPECT_TRUE(r.out.empty());
}

struct ConvertCase {
    const char *from, *to, *inHex;
    int status;
    const char *outHex;  // or the end of the error line
};

// Offsets in the failing rows count octets of the source. In 61eab080f09f9880 the first character
// takes one octet and the second three, so the failing one starts at 4. In 41003dd8 a lone high
// surrogate follows one good unit, hence 2.
TEST(Convert, Table) {
    const ConvertCase cases[] = {
        {"UTF-8", "euc-kr", "eab080eb8298", 0, "b0a1b3aa"},  // 가나; names in either case
        {"euc-kr", "utf-8", "41b0a1b3aa", 0, "41eab080eb8298"},
        {"utf-8", "utf-16le", "61eab080", 0, "610000ac"},  // no terminator on the output
        {"utf-16le", "utf-8", "610000ac", 0, "61eab080"},
        {"shift_jis", "utf-8", "5c82a0", 0, "c2a5e38182"},
        {"cp949", "euc-kr", "b0a1", 0, "b0a1"},
        {"cp1252", "utf-8", "80", 0, "e282ac"},
        {"iso-8859-1", "utf-8", "e9", 0, "c3a9"},
        {"euc-jp", "utf-8", "a4a2", 0, "e38182"},
        {"ksc5601", "utf-8", "3021", 0, "eab080"},
        {"utf-8", "euc-kr", "", 0, ""},
        // Failures name the code and the offset of the first character that failed.
        {"utf-8", "euc-kr", "6162c3a978", 1,
         "-1 (0xffffffff) not a character of the source code, or none of the target, at byte offset 2\n"},
        {"utf-8", "euc-kr", "6162eab0", 1,
         "-2 (0xfffffffe) a character cut short, or too long for the target, at byte offset 2\n"},
        {"cp1252", "utf-8", "41424381", 1, "at byte offset 3\n"},
        {"euc-kr", "utf-8", "b0a1ff41", 1, "at byte offset 2\n"},
        {"utf-16le", "utf-8", "41003dd8", 1, "at byte offset 2\n"},
        // A character beyond U+FFFF does not fit the room one UTF-16 unit leaves.
        {"utf-8", "utf-16le", "61eab080f09f9880", 1,
         "-2 (0xfffffffe) a character cut short, or too long for the target, at byte offset 4\n"},
    };
    for (const auto &c : cases) {
        const std::string in = c.inHex;
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to + ": " + c.inHex);
        // The input travels as raw octets on standard input, so rows can hold zeros and broken
        // sequences that no argument could carry.
        auto r = RunTool({"convert", "--from", c.from, "--to", c.to}, Unhex(in));
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            // Compares the entire output, so an added newline or terminator would fail the row.
            EXPECT_EQ(Hex(r.out), c.outHex);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err.find("reviv: CS_Convert: "), 0u) << r.err;
            const std::string tail = c.outHex;
            // Compares just the end of the message. The min keeps the start position from wrapping
            // below zero when the message is shorter than the expected tail; the whole message is
            // then compared and shown, where substr would otherwise throw.
            EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), tail.size())), tail) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(Tool, HelpAndUsageErrors) {
    for (const char *cmd : {"demo", "certinfo", "list", "genkey", "setkeyuse", "sign", "verify", "put", "get", "delete",
                            "space", "select", "dn2der", "convert"}) {
        auto r = RunTool({cmd, "--help"});
        EXPECT_EQ(r.status, 0) << cmd;
        // Finding the text at position 0 means the output starts with it, not merely contains it.
        EXPECT_EQ(r.out.find(std::string("usage: reviv ") + cmd), 0u) << cmd << ": " << r.out;
    }
    auto r = RunTool({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("  convert --from NAME --to NAME"), std::string::npos);
    // The project's version, alone and as the first line of the help.
    EXPECT_EQ(r.out.find("reviv " REVIV_VERSION ": "), 0u) << r.out;
    r = RunTool({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "reviv " REVIV_VERSION "\n");

    struct Case {
        std::vector<std::string> args;
        const char *err;
    };
    // Several rows leave out --module or other options a real run would need, or name a module
    // "m". The expected message is still about the faulty argument, which pins down that arguments
    // are checked before a token is sought.
    const Case cases[] = {
        {{}, "usage: reviv COMMAND"},
        {{"nosuch"}, "reviv: unknown command 'nosuch'"},
        {{"convert", "--from", "utf-7", "--to", "utf-8"}, "reviv convert: unknown code 'utf-7' (see --help)\n"},
        {{"convert", "--to", "utf-8"}, "reviv convert: --from and --to are required (see --help)\n"},
        {{"put", "--dn", "x", "--in", "f", "--kind", "9", "--module", "m"},
         "reviv put: --kind takes 1 to 7 (see --help)\n"},
        {{"delete", "--dn", "x", "--keyid", "01", "--kind", "8"},
         "reviv delete: give either --dn or --keyid (see --help)\n"},
        {{"delete", "--keyid", "0g", "--kind", "8"},
         "reviv delete: --keyid takes 1 to 20 bytes in hexadecimal (see --help)\n"},
        {{"genkey", "--bits", "100"}, "reviv genkey: --bits takes 512 to 8192 (see --help)\n"},
        {{"setkeyuse", "0102"}, "reviv setkeyuse: KEYID takes 20 bytes in hexadecimal (see --help)\n"},
        {{"get", "--dn", "x", "--what", "sign", "--out", "f"},
         "reviv get: --what takes signCert, kmCert or random (see --help)\n"},
        {{"sign", "--dn", "x", "--in", "f"}, "reviv sign: --out is required (see --help)\n"},
        {{"list", "--pin", "1234"}, "reviv list: unknown option '--pin' (see --help)\n"},
        {{"dn2der"}, "reviv dn2der: wrong number of arguments (see --help)\n"},
    };
    for (const auto &c : cases) {
        auto res = RunTool(c.args);
        // Usage errors exit with 2, apart from the 1 that a failed operation gives.
        EXPECT_EQ(res.status, 2) << c.err;
        EXPECT_NE(res.err.find(c.err), std::string::npos) << res.err;
    }
}

TEST(ResultNames, EveryCkrOfTheHeaderAndTheLibraryCodes) {
    // Each CKR_ define of the PKCS#11 header has its name in the table.
    std::string header;
    Bytes raw;
    std::string error;
    ASSERT_TRUE(ReadFile(P11KIT_HEADER, raw, error, SIZE_MAX)) << error;
    header.assign(raw.begin(), raw.end());
    size_t defines = 0;
    const std::regex define(R"(#define\s+(CKR_\w+)\s)");
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it) {
        const std::string name = (*it)[1];
        if (name == "CKR_VENDOR_DEFINED") continue;
        ++defines;
        bool found = false;
        for (const auto &n : kHsmRvNames) found |= name == n.name;
        EXPECT_TRUE(found) << name;
    }
    EXPECT_EQ(std::size(kHsmRvNames), defines);
    EXPECT_STREQ(ResultMeaning(0xC0), "CKR_SIGNATURE_INVALID");
    EXPECT_STREQ(ResultMeaning(0x1C4), "CKR_PUBLIC_KEY_INVALID");
    EXPECT_STREQ(ResultMeaning(static_cast<int>(0x80000123u)), "CKR_VENDOR_DEFINED");
    EXPECT_STREQ(ResultMeaning(32004), "HSM_ERR_TOO_MANY_OBJECTS: an object search filled its 20 places");
    EXPECT_STREQ(ResultMeaning(-1), "HSM_FAIL: refused by the library");
    EXPECT_STREQ(ResultMeaning(0x0F), "unknown result");
}

// The names made from the header and the library's own codes beside them, as
// the tool prints them: the last and first codes of the header, one between,
// the vendors' range at both ends, values the header does not name.
TEST(ResultNames, NamesOfCodesFromTheHeaderAndTheLibrary) {
    struct Case {
        long code;
        const char *ckrName;  // null: no CKR_ name
        const char *meaning;
    };
    const Case cases[] = {
        {0x0, "CKR_OK", "CKR_OK"},
        {0x1C3, "CKR_PIN_TOO_WEAK", "CKR_PIN_TOO_WEAK"},
        {0x200, "CKR_FUNCTION_REJECTED", "CKR_FUNCTION_REJECTED"},
        {0xA0, "CKR_PIN_INCORRECT", "CKR_PIN_INCORRECT"},
        {0x04, nullptr, "unknown result"},
        {0x201, nullptr, "unknown result"},
        {0x7FFFFFFF, nullptr, "unknown result"},
        {0x80000000L, "CKR_VENDOR_DEFINED", "CKR_VENDOR_DEFINED"},
        {0xFFFFFF00L, "CKR_VENDOR_DEFINED", "CKR_VENDOR_DEFINED"},
        {32003, nullptr, "HSM_ERR_NO_TOKEN: no slot with a token"},
        {11003, nullptr, "CS_ERR_SPACE: a converted text does not fit its buffer"},
    };
    for (const auto &c : cases) {
        const char *name = CkrName(static_cast<unsigned long>(c.code));
        if (c.ckrName == nullptr)
            EXPECT_EQ(name, nullptr) << std::hex << c.code << " " << name;
        else
            EXPECT_STREQ(name, c.ckrName) << std::hex << c.code;
        EXPECT_STREQ(ResultMeaning(static_cast<int>(static_cast<unsigned int>(c.code))), c.meaning)
            << std::hex << c.code;
    }
    // The library's trace names the same way, and says "CK_RV" where the header has no name.
    EXPECT_STREQ(HSM_EndingName(CKR_DEVICE_REMOVED), "CKR_DEVICE_REMOVED");
    EXPECT_STREQ(HSM_EndingName(CKR_ARGUMENTS_BAD), "CKR_ARGUMENTS_BAD");
    EXPECT_STREQ(HSM_EndingName(0x04), "CK_RV");
    EXPECT_STREQ(HSM_EndingName(0x80000001UL), "CKR_VENDOR_DEFINED");
}

// The manual page and the bash completion follow the tool: every command of
// `reviv --help` and every option of its usage line is in both, and the page
// formats without a warning.
TEST(Tool, ManualPageAndCompletionCoverEveryCommandAndOption) {
    const auto read = [](const std::string &path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string page = read(REVIV_TEST_BINARY_DIR "/reviv.1");
    const std::string completion = read(REVIV_TEST_SOURCE_DIR "/cli/reviv.bash-completion");
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(completion.empty());
    // groff writes only warnings here: none may come.
    auto g = RunProgram("/bin/sh", {"-c", "groff -ww -z -man " REVIV_TEST_BINARY_DIR "/reviv.1 2>&1"});
    EXPECT_EQ(g.status, 0);
    EXPECT_EQ(g.out, "");

    const auto usage = RunTool({"--help"});
    const std::regex commandLine("\n  ([a-z0-9]+) ");
    int commands = 0;
    for (std::sregex_iterator it(usage.out.begin(), usage.out.end(), commandLine), end; it != end; ++it) {
        const std::string cmd = (*it)[1];
        ++commands;
        EXPECT_TRUE(page.find(".TP\n\\fB" + cmd) != std::string::npos ||
                    page.find(".TP\n.B " + cmd + "\n") != std::string::npos)
            << cmd << " is not in the manual page";
        const std::regex listed("local commands=\"[^\"]*\\b" + cmd + "\\b");
        EXPECT_TRUE(std::regex_search(completion, listed)) << cmd << " is not completed";
        // The options of the command's usage line, in its case of the completion and in the page.
        const std::string help = RunTool({cmd, "--help"}).out;
        const std::string first = help.substr(0, help.find('\n'));
        std::smatch arm;
        const std::regex armOf("\n        (?:[a-z0-9 |]*[ |])?" + cmd + "(?: \\| [a-z0-9]+)*\\) options=\"([^\"]*)\"");
        ASSERT_TRUE(std::regex_search(completion, arm, armOf)) << cmd << " has no options in the completion";
        std::string options = arm[1];
        options = std::regex_replace(options, std::regex("\\$token"), "--module --token --pin-stdin --help");
        const std::regex option("--[a-z-]+");
        for (std::sregex_iterator o(first.begin(), first.end(), option), oend; o != oend; ++o) {
            const std::string name = o->str();
            EXPECT_NE((" " + options + " ").find(" " + name + " "), std::string::npos) << cmd << " " << name;
            const std::string escaped = std::regex_replace(name, std::regex("-"), "\\-");
            EXPECT_NE(page.find(escaped), std::string::npos) << cmd << " " << name << " is not in the manual page";
        }
    }
    EXPECT_EQ(commands, 17);
}

// Each command's help lists only the options it takes: every option of its
// usage line passes the command's own parsing (a value given where one is
// named), and `reviv help COMMAND` is `reviv COMMAND --help`.
TEST(Tool, HelpListsTheOptionsEachCommandTakes) {
    const auto usage = RunTool({"--help"});
    const std::regex commandLine("\n  ([a-z0-9]+) ");
    int commands = 0;
    for (std::sregex_iterator it(usage.out.begin(), usage.out.end(), commandLine), end; it != end; ++it) {
        const std::string cmd = (*it)[1];
        SCOPED_TRACE(cmd);
        ++commands;
        const auto help = RunTool({cmd, "--help"});
        EXPECT_EQ(help.status, 0);
        const auto viaHelp = RunTool({"help", cmd});
        EXPECT_EQ(viaHelp.status, 0);
        EXPECT_EQ(viaHelp.out, help.out);
        const std::string first = help.out.substr(0, help.out.find('\n'));
        // "--name" then, unless the option closes its bracket, the value it names.
        const std::regex option(R"((--[a-z-]+)(\]*)( [A-Za-z0-9.|]+)?)");
        for (std::sregex_iterator o(first.begin(), first.end(), option), oend; o != oend; ++o) {
            std::vector<std::string> args{cmd, (*o)[1]};
            const bool value = (*o)[2].length() == 0 && (*o)[3].matched;
            if (value) args.push_back("x");
            args.push_back("--help");
            const auto r = RunTool(args);
            EXPECT_EQ(r.status, 0) << (*o)[1] << ": " << r.err;
        }
    }
    EXPECT_EQ(commands, 17);
    // A token option a command does not take is refused with its reason.
    EXPECT_EQ(RunTool({"space", "--help"}).out.find("--pin-stdin"), std::string::npos);
    const auto r = RunTool({"space", "--pin-stdin"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "reviv space: space needs no PIN: it takes no --pin-stdin (see --help)\n");
    EXPECT_EQ(RunTool({"help", "nosuch"}).status, 2);
}
