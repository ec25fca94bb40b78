// The shared library exports exactly the 21 PXAPI_HSM_* functions under its
// public version and the tool's private interface under REVIV_PRIVATE, and the
// tool is a client of that library, not a second copy of it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Compared as a whole set with what the library exports under REVIV_0, so an export added or
// dropped fails the test until this list follows.
const std::set<std::string> kPublic = {"PXAPI_HSM_Init",
                                       "PXAPI_HSM_Check",
                                       "PXAPI_HSM_IsSelectedBioHSM",
                                       "PXAPI_HSM_InitBioHSM",
                                       "PXAPI_HSM_LoadHSM",
                                       "PXAPI_HSM_UnloadHSM",
                                       "PXAPI_HSM_Open",
                                       "PXAPI_HSM_Close",
                                       "PXAPI_HSM_Login",
                                       "PXAPI_HSM_Logout",
                                       "PXAPI_HSM_GetSpaceInfo",
                                       "PXAPI_HSM_GetDnList",
                                       "PXAPI_HSM_GenKeyPair",
                                       "PXAPI_HSM_SetKeyUse",
                                       "PXAPI_HSM_ComputeSign",
                                       "PXAPI_HSM_VerifySign",
                                       "PXAPI_HSM_PutInfo",
                                       "PXAPI_HSM_PutInfoFromSKID",
                                       "PXAPI_HSM_DeleteHSMInfo",
                                       "PXAPI_HSM_DeleteHSMInfoFromSKID",
                                       "PXAPI_HSM_GetData"};

// The same for REVIV_PRIVATE. A name moved between the two lists must also move between the
// version nodes, since each list is checked against its own node.
const std::set<std::string> kPrivate = {
    "REVIV_Call",          "REVIV_TokenTakesPin",      "REVIV_EndsSession",     "REVIV_GetCertInfo", "REVIV_DnToDer",
    "REVIV_Convert",       "REVIV_HexEncode",          "REVIV_HexParse",        "REVIV_SetTrace",    "REVIV_ListSlots",
    "REVIV_ChooseSlot",    "REVIV_KeyIdsOf",           "REVIV_AskSecret",       "REVIV_FindDriver",  "REVIV_PutObject",
    "REVIV_DestroyObject", "REVIV_FindObjectsOfKeyId", "REVIV_ObjectAttribute",
};

// The lines a command prints.
std::vector<std::string> Lines(const std::string &command) {
    // Runs the command through the shell and captures its standard output only. A line longer than
    // 1023 characters comes back as several entries, because fgets fills the buffer and goes on
    // from there.
    std::vector<std::string> lines;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return lines;
    std::array<char, 1024> line{};
    while (fgets(line.data(), line.size(), p)) {
        std::string text = line.data();
        if (!text.empty() && text.back() == '\n') text.pop_back();
        lines.push_back(text);
    }
    // A command the shell cannot find or that exits with an error fails the test here. It has to
    // be EXPECT: ASSERT returns without a value, which a function returning a vector does not
    // allow.
    EXPECT_EQ(pclose(p), 0) << command;
    return lines;
}

// The symbol names nm lists, one a line.
std::vector<std::string> Symbols(const std::string &options, const std::string &file) {
    // With -D nm reads the dynamic symbol table and appends the version to each name, which is
    // what both tests split on.
    return Lines("nm --format=just-symbols " + options + " " + file);
}

const std::string kLibrary = std::string(REVIV_TEST_BINARY_DIR) + "/libreviv.so";
const std::string kTool = std::string(REVIV_TEST_BINARY_DIR) + "/reviv";

}  // namespace

TEST(Exports, SharedLibraryExportsTheApiAndThePrivateInterfaceUnderTheirVersions) {
    std::map<std::string, std::set<std::string>> byVersion;
    for (const std::string &symbol : Symbols("-D --defined-only", kLibrary)) {
        // A default version follows two at signs: in "PXAPI_HSM_Open@@REVIV_0" at is 14, the name
        // is the first 14 characters and the version starts at 16. Without "@@" the whole text is
        // filed under "(none)", so a symbol with a single "@" (a non-default version) fails the
        // check of that group.
        const size_t at = symbol.find("@@");
        byVersion[at == std::string::npos ? "(none)" : symbol.substr(at + 2)].insert(symbol.substr(0, at));
    }
    // The version nodes themselves are symbols of no version.
    EXPECT_EQ(byVersion["(none)"], (std::set<std::string>{"REVIV_0", "REVIV_PRIVATE"}));
    EXPECT_EQ(byVersion["REVIV_0"], kPublic);
    EXPECT_EQ(byVersion["REVIV_PRIVATE"], kPrivate);
    // The lookups above create a key that is missing, so the three expected ones exist by now and
    // a larger size means that some symbol carries another version.
    EXPECT_EQ(byVersion.size(), 3u);
}

TEST(Exports, ToolRunsOnTheSharedLibrary) {
    bool reviv = false, rudoz = false;
    for (const std::string &line : Lines("ldd " + kTool)) {
        // The arrow follows a name the tool or one of its libraries asks for, so ldd also shows
        // what comes in indirectly.
        reviv = reviv || line.find("libreviv.so.0 => ") != std::string::npos;
        rudoz = rudoz || line.find("librudoz.so.0 => ") != std::string::npos;
    }
    EXPECT_TRUE(reviv);
    EXPECT_TRUE(rudoz);
    // What it takes from the library: exports and private interface, by version.
    std::set<std::string> fromLibrary;
    for (const std::string &symbol : Symbols("-D --undefined-only", kTool)) {
        // Keeps the names that start with either prefix; what the tool takes from other libraries
        // is of no interest here.
        if (symbol.rfind("PXAPI_HSM_", 0) != 0 && symbol.rfind("REVIV_", 0) != 0) continue;
        // An undefined symbol has a single at sign before its version: "REVIV_Call@REVIV_PRIVATE"
        // splits at 10.
        const size_t at = symbol.find('@');
        // Must stop the test: with npos, at + 1 wraps to 0 and the whole symbol would pass for its
        // version.
        ASSERT_NE(at, std::string::npos) << symbol << " is taken without a version";
        const std::string name = symbol.substr(0, at), version = symbol.substr(at + 1);
        EXPECT_TRUE((version == "REVIV_0" && kPublic.count(name)) ||
                    (version == "REVIV_PRIVATE" && kPrivate.count(name)))
            << symbol;
        fromLibrary.insert(name);
    }
    // The loop above also passes when it finds nothing to check, as with a tool that has the code
    // linked in. One known name from each interface shows that the tool really imports both.
    EXPECT_TRUE(fromLibrary.count("PXAPI_HSM_Open"));
    EXPECT_TRUE(fromLibrary.count("REVIV_Call"));
    // ...and holds none of it itself.
    for (const std::string &symbol : Symbols("--defined-only -C", kTool))
        for (const char *prefix : {"PXAPI_", "PXCK_", "HSM_", "REVIV_", "ASN_", "CS_", "PLT_", "Dlg_", "PX_"})
            EXPECT_NE(symbol.rfind(prefix, 0), 0u) << "the tool defines " << symbol;
}
