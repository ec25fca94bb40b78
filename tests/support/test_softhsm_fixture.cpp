// The SoftHSM2 fixture gives each test its own token and takes it away again.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "softhsm_fixture.h"

namespace {

TEST(SoftHsmToken, LivesAndDiesWithTheObject) {
    if (!softhsm::available()) GTEST_SKIP() << "softhsm2-util is not installed";
    // A recognisable earlier value lets the end of the test tell restoring the variable from
    // merely unsetting it.
    setenv("SOFTHSM2_CONF", "/nonexistent/softhsm2.conf", 1);
    std::string dir;
    {
        softhsm::Token token;
        // Copied, because the token is gone when the path is checked after the block.
        dir = token.dir();
        EXPECT_EQ(std::string(std::getenv("SOFTHSM2_CONF")), token.conf());
        EXPECT_TRUE(std::filesystem::exists(token.conf()));
        auto r = token.pkcs11_tool({"--login", "--pin", softhsm::kPin, "--list-objects"});
        EXPECT_EQ(r.status, 0) << r.output;
        // The wrong PIN shows that the login above succeeded because of its PIN, not because the
        // token accepts anything.
        auto bad = token.pkcs11_tool({"--login", "--pin", "0000", "--list-objects"});
        EXPECT_NE(bad.status, 0);
        EXPECT_NE(bad.output.find("CKR_PIN_INCORRECT"), std::string::npos) << bad.output;
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_EQ(std::string(std::getenv("SOFTHSM2_CONF")), "/nonexistent/softhsm2.conf");
    unsetenv("SOFTHSM2_CONF");
}

class SoftHsmFixture : public softhsm::SoftHsmTest {};

// The module loaded in this process finds the token by SOFTHSM2_CONF, and sees
// what pkcs11-tool wrote to it.
TEST_F(SoftHsmFixture, ModuleInProcessSeesTheToken) {
    // The configuration file serves as the object's content simply because it is a file known to
    // exist; the search below goes by label alone.
    auto w = pkcs11_tool(
        {"--login", "--pin", softhsm::kPin, "--write-object", token().conf(), "--type", "data", "--label", "probe"});
    ASSERT_EQ(w.status, 0) << w.output;

    void *lib = dlopen(softhsm::kModule, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList"));
    ASSERT_NE(get, nullptr);
    CK_FUNCTION_LIST *f = nullptr;
    ASSERT_EQ(get(&f), CKR_OK);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_SLOT_ID slots[8];
    // Capacity on the way in, number of slots on the way out. With more than 8 slots the call
    // returns an error and the assertion stops the test.
    CK_ULONG n = 8;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, slots, &n), CKR_OK);
    CK_SESSION_HANDLE s = 0;
    for (CK_ULONG i = 0; i < n && !s; ++i) {
        CK_TOKEN_INFO info{};
        // Token labels are 32 bytes padded with blanks and have no terminator, hence the explicit
        // length. The blank after "test" keeps a label such as "test2" from matching.
        if (f->C_GetTokenInfo(slots[i], &info) == CKR_OK &&
            std::string(reinterpret_cast<char *>(info.label), 32).rfind("test ", 0) == 0)
            ASSERT_EQ(f->C_OpenSession(slots[i], CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &s), CKR_OK);
    }
    // A zero handle marks "no session yet": it ends the loop above at the first match and shows
    // here that none was found.
    ASSERT_NE(s, 0u) << "no token labelled test";
    unsigned char pin[] = {'1', '2', '3', '4'};
    EXPECT_EQ(f->C_Login(s, CKU_USER, pin, 4), CKR_OK);
    char label[] = "probe";
    // The length 5 leaves out the terminating null, which is not part of the stored label.
    CK_ATTRIBUTE t = {CKA_LABEL, label, 5};
    // Room for more than the one expected object, so that a duplicate would raise the count
    // instead of being hidden.
    CK_OBJECT_HANDLE found[4];
    CK_ULONG count = 0;
    ASSERT_EQ(f->C_FindObjectsInit(s, &t, 1), CKR_OK);
    ASSERT_EQ(f->C_FindObjects(s, found, 4, &count), CKR_OK);
    ASSERT_EQ(f->C_FindObjectsFinal(s), CKR_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    dlclose(lib);
}

}  // namespace
