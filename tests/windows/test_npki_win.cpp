// The certificate files of disk on Windows: the static libcrypto of the
// build has the legacy provider built in, so SEED (an NPKI key file under
// seedCBC and under PBES2), PBKDF1 and RC2-40 (the certificates of an old
// .pfx) decrypt in the reader's own context with no provider DLL beside the
// program; and the certificate folders are found where Korean Windows
// software keeps them, in the profile's AppData\LocalLow\NPKI.
//
// The files were made once on Linux by the NPKI tests' vector makers: a key
// (sign.pk8, PKCS#8 with the identity random value) and its certificate,
// that key under seedCBC and under PBES2 SEED-CBC (password "qwer1234!"),
// and a .pfx of it with a 3DES key bag and the certificate under RC2-40.
#include <windows.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "npki/npki_context.h"
#include "npki/npki_folder.h"
#include "npki/npki_key.h"
#include "npki/npki_match.h"
#include "npki/npki_pkcs12.h"
#include "npki/npki_places.h"
#include "pe_exports.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

constexpr char kPassword[] = "qwer1234!";

// A path of the build machine as Wine shows it: drive Z: is the root.
fs::path Files() { return fs::path("Z:" NPKI_FILES); }

Bytes ReadAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path &path, const Bytes &data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::span<const unsigned char> Span(const char *text) {
    return {reinterpret_cast<const unsigned char *>(text), std::strlen(text)};
}

Bytes Copy(const NpkiSecret &s) { return Bytes(s.data(), s.data() + s.size()); }

// The RSAPrivateKey (PKCS#1) inside a PrivateKeyInfo: what the readers give.
Bytes Pkcs1Of(const Bytes &pkcs8) {
    const unsigned char *p = pkcs8.data();
    PKCS8_PRIV_KEY_INFO *info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size()));
    if (info == nullptr) return {};
    const unsigned char *key = nullptr;
    int length = 0;
    Bytes pkcs1;
    if (PKCS8_pkey_get0(nullptr, &key, &length, nullptr, info) == 1) pkcs1.assign(key, key + length);
    PKCS8_PRIV_KEY_INFO_free(info);
    return pkcs1;
}

class NpkiWin : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ctx.ok()) << ctx.error();
        cert = ReadAll(Files() / "signCert.der");
        pkcs1 = Pkcs1Of(ReadAll(Files() / "sign.pk8"));
        ASSERT_FALSE(cert.empty() || pkcs1.empty()) << Files();
    }
    NpkiContext ctx;
    Bytes cert, pkcs1;
};

TEST_F(NpkiWin, SeedKeyFilesDecryptInTheOwnContext) {
    struct KeyCase {
        const char *file;
        bool random;  // the PKCS#8 made by libcrypto, with its random value attribute
    };
    for (const KeyCase &c : {KeyCase{"seed-cbc.key", true}, KeyCase{"pbes2-seed.key", false}}) {
        SCOPED_TRACE(c.file);
        const Bytes file = ReadAll(Files() / c.file);
        ASSERT_FALSE(file.empty());
        NpkiPrivateKey key;
        std::string error;
        ASSERT_EQ(NPKI_DecryptKeyFile(ctx.get(), file, Span(kPassword), key, error), NPKI_OK) << error;
        EXPECT_EQ(Copy(key.pkcs1), pkcs1);
        if (c.random) EXPECT_EQ(key.randomBits, 160u);
        bool matches = false;
        ASSERT_EQ(NPKI_KeyMatchesCertificate(ctx.get(), key, cert, matches, error), NPKI_OK) << error;
        EXPECT_TRUE(matches);

        NpkiPrivateKey wrong;
        EXPECT_EQ(NPKI_DecryptKeyFile(ctx.get(), file, Span("qwer1235!"), wrong, error), NPKI_WRONG_PASSWORD) << error;
        EXPECT_TRUE(wrong.pkcs1.empty());
    }
}

// The legacy provider lives inside the program: no legacy.dll nor an
// OpenSSL DLL is imported or loaded, the context having loaded it.
TEST_F(NpkiWin, TheProgramNeedsNoDllOfOpenSsl) {
    const std::set<std::string> windows = {"KERNEL32.DLL", "MSVCRT.DLL",  "USER32.DLL",
                                           "ADVAPI32.DLL", "CRYPT32.DLL", "WS2_32.DLL"};
    for (const std::string &name : PeImportedDlls(GetModuleHandleA(nullptr)))
        EXPECT_EQ(windows.count(name), 1u) << "imports " << name;
    for (const char *dll : {"legacy.dll", "legacy", "libcrypto-3.dll", "libcrypto-3-x64.dll"})
        EXPECT_EQ(GetModuleHandleA(dll), nullptr) << dll;
}

TEST_F(NpkiWin, AnOldPfxUnderRc2Reads) {
    const Bytes pfx = ReadAll(Files() / "classic.pfx");
    std::vector<NpkiPair> pairs;
    std::string error;
    ASSERT_EQ(NPKI_ReadPkcs12(ctx.get(), pfx, Span(kPassword), pairs, error), NPKI_OK) << error;
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].certificate, cert);
    EXPECT_EQ(Copy(pairs[0].key.pkcs1), pkcs1);
    EXPECT_NE(NPKI_ReadPkcs12(ctx.get(), pfx, Span("wrong"), pairs, error), NPKI_OK);
    EXPECT_TRUE(pairs.empty());
}

TEST_F(NpkiWin, FoldersAreFoundInTheProfilesLocalLow) {
    char profile[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableA("USERPROFILE", profile, sizeof profile);
    ASSERT_TRUE(n > 0 && n < sizeof profile);
    const fs::path root = fs::path(profile) / "AppData" / "LocalLow" / "NPKI";
    EXPECT_EQ(NPKI_HomeRoot(), root.string());
    const std::vector<std::string> places = NPKI_Places();
    ASSERT_FALSE(places.empty());
    EXPECT_EQ(places[0], root.string());

    // A folder of this process's own (other tests may lay theirs beside it),
    // named in Hangul as the CAs name them: the readers take and give its
    // path in UTF-8 and find it again.
    const std::wstring name = L"cn=홍길동()" + std::to_wstring(GetCurrentProcessId()) + L",ou=XYZ,o=yessign,c=kr";
    const fs::path folder = root / "yessign" / "USER" / name;
    WriteAll(folder / "signCert.der", cert);
    WriteAll(folder / "signPri.key", ReadAll(Files() / "seed-cbc.key"));
    const std::u8string utf8 = folder.u8string();
    const std::string text(utf8.begin(), utf8.end());
    const std::vector<NpkiFolder> found = NPKI_ListFolders(ctx.get(), places[0]);
    const auto mine = std::find_if(found.begin(), found.end(), [&](const NpkiFolder &f) { return f.path == text; });
    NpkiFolderFiles files;
    std::string error;
    const bool read = NPKI_ReadFolder(text, files, error);
    std::error_code ec;
    fs::remove_all(folder, ec);
    ASSERT_NE(mine, found.end()) << text;
    EXPECT_TRUE(mine->signPair);
    EXPECT_FALSE(mine->kmPair);
    EXPECT_EQ(mine->sign.issuer, "CN=yessignCA Class 2,OU=AccreditedCA,O=yessign,C=KR");
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(files.signCert, cert);

    // Without a profile there is no place of the user's own.
    ASSERT_TRUE(SetEnvironmentVariableA("USERPROFILE", nullptr));
    EXPECT_EQ(NPKI_HomeRoot(), "");
    for (const std::string &place : NPKI_Places()) EXPECT_NE(place, root.string());
}

}  // namespace
