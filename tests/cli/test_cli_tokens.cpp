// The tokens of a module and the choice of one: reviv tokens, --token with a
// label or a PKCS#11 URI, the certificates' URIs of list, and the library's
// trace, on the fake module (its slots from FAKEP11_SLOTS) and on two SoftHSM2
// tokens.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/core/cli_files.h"
#include "cli/core/token_uri.h"
#include "cli/demo/demo_ca.h"
#include "run_tool.h"
#include "support/softhsm_fixture.h"

namespace {

const std::string kFake = FAKEP11_MODULE_PATH;
const char kSlots[] = "1:alpha,2,3:beta,4:spare:uninitialised,5:alpha";

// The tool on the fake module with the given slots.
ToolResult OnFake(const char *slots, std::vector<std::string> args, const std::string &input = "") {
    setenv("FAKEP11_SLOTS", slots, 1);
    args.insert(args.begin() + 1, {"--module", kFake});
    auto r = RunTool(args, input);
    unsetenv("FAKEP11_SLOTS");
    return r;
}

std::string FakeUri(int slot, const char *label) {
    return std::string("pkcs11:token=") + label + ";manufacturer=REVIV%20tests;serial=000000000000000" +
           std::to_string(slot) + ";model=fakep11";
}

// Every byte survives encoding into a URI and decoding from it, and what the
// encoding keeps is only what a URI attribute value may hold.
TEST(TokenUri, PercentEncodingRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string encoded = PercentEncode(all);
    EXPECT_EQ(
        encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:[]@!$'()*+,=%"),
        std::string::npos);
    TokenChoice choice;
    std::string error;
    ASSERT_TRUE(ParseTokenChoice("pkcs11:token=" + encoded + ";serial=%41b", choice, error)) << error;
    ASSERT_EQ(choice.attributes.size(), 2u);
    EXPECT_EQ(choice.attributes[0], std::make_pair(std::string("token"), all));
    EXPECT_EQ(choice.attributes[1], std::make_pair(std::string("serial"), std::string("Ab")));
    EXPECT_EQ(PercentEncode("my card; 100%"), "my%20card%3B%20100%25");
    const unsigned char id[] = {0x00, 0xab, 0x7f};
    EXPECT_EQ(CertUri("a/b", id, sizeof id), "pkcs11:token=a%2Fb;id=%00%AB%7F;type=cert");
    // A plain label is taken as it is, percent signs and all.
    ASSERT_TRUE(ParseTokenChoice("100%;x", choice, error));
    EXPECT_EQ(choice.attributes, (std::vector<std::pair<std::string, std::string>>{{"token", "100%;x"}}));
}

TEST(ToolTokens, TableMarksTheDefaultAndTheChoice) {
    auto r = OnFake("1:alpha,2,3:beta,4:spare:uninitialised", {"tokens"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no trace lines without -v
    const std::string head =
        "4 slots\n  slot  label                            manufacturer         model            "
        "serial           flags\n";
    EXPECT_EQ(r.out, head +
                         "  1     alpha                            REVIV tests          fakep11          "
                         "0000000000000001 login,initialised\n"
                         "  2     (no token)\n"
                         "* 3     beta                             REVIV tests          fakep11          "
                         "0000000000000003 login,initialised\n"
                         "  4     spare                            REVIV tests          fakep11          "
                         "0000000000000004 login,uninitialised\n");
    r = OnFake("1:alpha,2,3:beta", {"tokens", "--token", "alpha"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n> 1     alpha "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n* 3     beta "), std::string::npos) << r.out;

    r = OnFake("1:alpha,2,3:beta,4:spare:uninitialised", {"tokens", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> json;
    for (std::string line; std::getline(lines, line);) json.push_back(line);
    ASSERT_EQ(json.size(), 4u) << r.out;
    EXPECT_EQ(json[0],
              "{\"slot\":1,\"present\":true,\"label\":\"alpha\",\"manufacturer\":\"REVIV tests\",\"model\":"
              "\"fakep11\",\"serial\":\"0000000000000001\",\"loginRequired\":true,\"protectedPath\":false,"
              "\"initialised\":true,\"default\":false,\"chosen\":false,\"uri\":\"" +
                  FakeUri(1, "alpha") + "\"}");
    EXPECT_EQ(json[1],
              "{\"slot\":2,\"present\":false,\"label\":null,\"manufacturer\":null,\"model\":null,\"serial\":"
              "null,\"loginRequired\":null,\"protectedPath\":null,\"initialised\":null,\"default\":false,"
              "\"chosen\":false,\"uri\":null}");
    EXPECT_NE(json[2].find("\"default\":true"), std::string::npos) << json[2];
    EXPECT_NE(json[3].find("\"initialised\":false,\"default\":false"), std::string::npos) << json[3];
    // A label of Hangul takes two columns a syllable: the columns after it stay in line.
    r = OnFake("1:홍길동,2:beta", {"tokens"});
    EXPECT_NE(r.out.find("  1     홍길동" + std::string(27, ' ') + "REVIV tests          fakep11"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("* 2     beta" + std::string(29, ' ') + "REVIV tests          fakep11"), std::string::npos)
        << r.out;
    // A token that does not answer is named with its code.
    r = OnFake("1:alpha", {"tokens"});
    setenv("FAKEP11_FAULTS", "C_GetTokenInfo:1:0xE1", 1);
    r = OnFake("1:alpha", {"tokens"});
    unsetenv("FAKEP11_FAULTS");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  1     (the token does not answer: CKR_TOKEN_NOT_RECOGNIZED)\n"), std::string::npos)
        << r.out;
}

TEST(ToolTokens, ChoicesThatDoNotNameOneTokenSayWhich) {
    struct Case {
        const char *name;
        const char *slots;
        std::string token;
        int status;
        std::string err;  // what stderr holds
    };
    const std::string candidates = "  slot 1: " + FakeUri(1, "alpha") + "\n  slot 3: " + FakeUri(3, "beta") +
                                   "\n  slot 4: " + FakeUri(4, "spare") +
                                   " (not initialised)\n  slot 5: " + FakeUri(5, "alpha") + "\n";
    const Case cases[] = {
        {"NoMatch", kSlots, "gamma", 1, "reviv: no token matches 'gamma'; the tokens of " + kFake + ":\n" + candidates},
        {"NoMatchByUri", kSlots, "pkcs11:token=beta;serial=0000000000000001", 1,
         "reviv: no token matches 'pkcs11:token=beta;serial=0000000000000001'; the tokens of " + kFake + ":\n"},
        {"TwoMatches", kSlots, "alpha", 1,
         "reviv: 'alpha' matches 2 tokens; name one by its serial or slot-id:\n  slot 1: " + FakeUri(1, "alpha") +
             "\n  slot 5: " + FakeUri(5, "alpha") + "\n"},
        {"TwoMatchesByUri", kSlots, "pkcs11:model=fakep11;token=alpha", 1, "' matches 2 tokens;"},
        {"NoToken", "2", "alpha", 1, "reviv: no token matches 'alpha': " + kFake + " has no token\n"},
        {"NotInitialised", kSlots, "spare", 1,
         "reviv: the token 'spare' is not initialised; initialise it with the token's own tools\n"},
        {"BadPercent", kSlots, "pkcs11:token=al%7", 2, "'%' not followed by two hexadecimal digits in 'al%7'"},
        {"OtherAttribute", kSlots, "pkcs11:slot-description=x", 2, "the attribute 'slot-description' does not choose"},
        {"Twice", kSlots, "pkcs11:token=a;token=b", 2, "the attribute 'token' is given twice"},
        {"Query", kSlots, "pkcs11:token=alpha?pin-value=1234", 2, "the query part of a PKCS#11 URI"},
        {"SlotIdNotANumber", kSlots, "pkcs11:slot-id=x1", 2, "slot-id takes a decimal number, not 'x1'"},
        {"Empty", kSlots, "", 2, "an empty token label"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = OnFake(c.slots, {"list", "--token", c.token, "--pin-stdin"}, "1234\n");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(ToolTokens, ChoicesThatNameOneToken) {
    // The label, a URI with percent-encoding and leading zeros, and a URI of a
    // certificate (its object attributes choose nothing).
    for (const std::string token :
         {"beta", "pkcs11:token=%62et%61", "pkcs11:slot-id=003", "pkcs11:serial=0000000000000003",
          "pkcs11:token=beta;id=%01%02;type=cert", "pkcs11:token=alpha;slot-id=5"}) {
        SCOPED_TRACE(token);
        auto r = OnFake(kSlots, {"tokens", "--token", token});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '>'), 1) << r.out;
        r = OnFake(kSlots, {"list", "--token", token, "--pin-stdin"}, "1234\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "0 certificates\n");
    }
}

TEST(ToolTokens, LibraryTraceOnlyWhenAskedFor) {
    const std::string log = std::filesystem::temp_directory_path() / ("reviv-trace-" + std::to_string(getpid()));
    struct Case {
        const char *name;
        const char *trace;  // REVIV_TRACE; null: unset
        bool verbose;
        bool onStderr, inFile;
    };
    const Case cases[] = {
        {"Default", nullptr, false, false, false},         {"Verbose", nullptr, true, true, false},
        {"LongVerbose", nullptr, true, true, false},       {"VariableOff", "off", false, false, false},
        {"VerboseOverOff", "off", true, true, false},      {"VariableStderr", "stderr", false, true, false},
        {"VariableFile", log.c_str(), false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(log);
        if (c.trace)
            setenv("REVIV_TRACE", c.trace, 1);
        else
            unsetenv("REVIV_TRACE");
        std::vector<std::string> args{"tokens"};
        if (c.verbose) args.insert(args.begin(), std::string(c.name) == "LongVerbose" ? "--verbose" : "-v");
        setenv("FAKEP11_SLOTS", "1:alpha", 1);
        const auto r = RunTool(c.verbose ? std::vector<std::string>{args[0], args[1], "--module", kFake}
                                         : std::vector<std::string>{"tokens", "--module", kFake});
        unsetenv("FAKEP11_SLOTS");
        unsetenv("REVIV_TRACE");
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string line = "Path : " + kFake + "\nLoad Library OK\n";
        EXPECT_EQ(r.err, c.onStderr ? line : "");
        std::ifstream in(log);
        std::stringstream file;
        file << in.rdbuf();
        EXPECT_EQ(file.str(), c.inFile ? line : "");
    }
    std::filesystem::remove(log);
}

TEST(ToolTokens, ModulesThatDoNotLoadSayWhy) {
    auto r = RunTool({"tokens", "--module", "/nonexistent/libnothere.so"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("reviv: cannot load /nonexistent/libnothere.so: /nonexistent/libnothere.so: cannot open "
                         "shared object file"),
              0u)
        << r.err;
    r = RunTool({"tokens", "--module", PLAIN_LIBRARY_PATH});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("reviv: cannot load ") + PLAIN_LIBRARY_PATH + ": not a PKCS#11 module\n");
    EXPECT_EQ(r.out, "");
}

// Two SoftHSM2 tokens, one with a certificate, chosen by label and by URI.
class ToolTokensSoftHsm : public softhsm::SoftHsmTest {
protected:
    void SetUp() override {
        SoftHsmTest::SetUp();
        if (IsSkipped()) return;
        token().add_token(kOther, softhsm::kPin, softhsm::kSoPin);
        setenv("REVIV_MODULE", softhsm::kModule, 1);
    }
    static ToolResult Run(std::vector<std::string> args) {
        args.push_back("--pin-stdin");
        return RunTool(args, std::string(softhsm::kPin) + "\n");
    }
    std::string File(const std::string &name) { return token().dir() + "/" + name; }
    static constexpr const char *kOther = "other; 100%";
};

TEST_F(ToolTokensSoftHsm, ChoosesByLabelAndByUri) {
    auto r = RunTool({"tokens", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both tokens and SoftHSM2's spare slot, in the order of SoftHSM2's slot
    // numbers; the default is whichever initialised token comes last.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m,
                                  std::regex("\"label\":\"test\",\"manufacturer\":\"([^\"]*)\",\"model\":"
                                             "\"[^\"]*\",\"serial\":\"([^\"]*)\"[^\n]*\"default\":(true|false)")))
        << r.out;
    const std::string manufacturer = m[1], serial = m[2];
    const bool testByDefault = m[3] == "true";
    EXPECT_NE(r.out.find("\"label\":\"other; 100%\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"uri\":\"pkcs11:token=other%3B%20100%25;"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    EXPECT_NE(r.out.find("\"initialised\":true,\"default\":true"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"initialised\":false,\"default\":false"), std::string::npos) << r.out;

    // A signing pair and its certificate on "test" alone.
    r = Run({"genkey", "--token", "test", "--bits", "1024", "--pub-out", File("pub.der")});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("^keyid ([0-9a-f]{40})\n"))) << r.out;
    const std::string keyId = m[1];
    ASSERT_EQ(Run({"setkeyuse", keyId, "--token", "test"}).status, 0);
    Bytes pub, id;
    std::string error;
    ASSERT_TRUE(ReadFile(File("pub.der"), pub, error)) << error;
    ASSERT_TRUE(ParseHex(keyId, id));
    DemoCa ca;
    const Bytes cert = ca.Issue({pub, id, "Hong", true});
    {
        std::ofstream(File("cert.der"), std::ios::binary)
            .write(reinterpret_cast<const char *>(cert.data()), std::streamsize(cert.size()));
    }
    r = Run({"put", "--token", "test", "--dn", "cn=Hong,ou=users,o=REVIV Demo,c=KR", "--keyid", keyId, "--kind", "3",
             "--in", File("cert.der")});
    ASSERT_EQ(r.status, 0) << r.err;

    std::string encodedId;
    for (const char c : keyId) {
        if (encodedId.size() % 3 == 0) encodedId += '%';
        encodedId += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::string certUri = "pkcs11:token=test;id=" + encodedId + ";type=cert";
    struct Case {
        std::string token;  // empty: no --token
        bool holdsCert;
    };
    const Case cases[] = {
        {"", testByDefault},  // the library's own rule: the last initialised token
        {"test", true},
        {kOther, false},
        {"pkcs11:token=other%3B%20100%25", false},
        {"pkcs11:token=test;serial=" + serial, true},
        {"pkcs11:manufacturer=" + manufacturer + ";serial=" + serial, true},
        {certUri, true},  // a certificate's URI names its token
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.token);
        std::vector<std::string> args{"list"};
        if (!c.token.empty()) args.insert(args.end(), {"--token", c.token});
        r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find(c.holdsCert ? "1 certificate\n" : "0 certificates\n"), 0u) << r.out;
        EXPECT_EQ(r.out.find("      " + certUri + "\n") != std::string::npos, c.holdsCert) << r.out;
        args.push_back("--json");
        r = Run(args);
        EXPECT_EQ(r.out.find(",\"uri\":\"" + certUri + "\",\"policy\":") != std::string::npos, c.holdsCert) << r.out;
    }

    // Nothing, or both tokens: named, with their URIs.
    r = Run({"list", "--token", "pkcs11:token=nothere"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("reviv: no token matches 'pkcs11:token=nothere'; the tokens of "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": pkcs11:token=test;manufacturer="), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": pkcs11:token=other%3B%20100%25;manufacturer="), std::string::npos) << r.err;
    r = Run({"list", "--token", "pkcs11:manufacturer=" + manufacturer});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("' matches 2 tokens; name one by its serial or slot-id:\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace
