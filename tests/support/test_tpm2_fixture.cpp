// The tpm2-pkcs11 fixture gives each test its own simulated TPM, bus, resource
// manager and store, and takes them away again.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "p11_probe.h"
#include "tpm2_fixture.h"

namespace {

TEST(Tpm2Token, LivesAndDiesWithTheObject) {
    if (!tpm2::available()) GTEST_SKIP() << "tpm2-pkcs11 is not installed";
    setenv("TPM2_PKCS11_STORE", "/nonexistent/store", 1);
    unsetenv("TPM2_PKCS11_TCTI");
    std::string dir;
    std::vector<pid_t> daemons;
    {
        tpm2::Token token(2);
        dir = token.dir();
        daemons = token.daemon_pids();
        EXPECT_EQ(std::string(std::getenv("TPM2_PKCS11_STORE")), dir + "/store");
        auto slots = token.pkcs11_tool({"--list-token-slots"});
        ASSERT_EQ(slots.status, 0) << slots.output;
        EXPECT_NE(slots.output.find("token label        : test"), std::string::npos) << slots.output;
        EXPECT_NE(slots.output.find("token label        : second"), std::string::npos) << slots.output;
        EXPECT_NE(slots.output.find("uninitialized"), std::string::npos) << slots.output;
        for (const auto &t : tpm2::kTokens) {
            auto r = token.pkcs11_tool({"--login", "--pin", t.pin, "--list-objects"}, t.label);
            EXPECT_EQ(r.status, 0) << t.label << r.output;
        }
    }
    ASSERT_EQ(daemons.size(), 3u);
    for (pid_t pid : daemons) {
        EXPECT_GT(pid, 0);
        EXPECT_NE(kill(pid, 0), 0) << pid;
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_EQ(std::string(std::getenv("TPM2_PKCS11_STORE")), "/nonexistent/store");
    EXPECT_EQ(std::getenv("TPM2_PKCS11_TCTI"), nullptr);
    unsetenv("TPM2_PKCS11_STORE");
}

class Tpm2Fixture : public tpm2::Tpm2Test {};

// The module loaded in this process reaches the simulator through the
// fixture's resource manager and sees what pkcs11-tool wrote to the token.
TEST_F(Tpm2Fixture, ModuleInProcessSeesTheToken) {
    const auto &t = tpm2::kTokens[0];
    auto w = pkcs11_tool({"--login", "--pin", t.pin, "--write-object", token().dir() + "/bus.conf", "--type", "data",
                          "--private", "--label", "probe"});
    ASSERT_EQ(w.status, 0) << w.output;
    std::string why;
    EXPECT_EQ(p11probe::CountLabelled(tpm2::kModule, t.label, t.pin, "probe", &why), 1) << why;
}

}  // namespace
