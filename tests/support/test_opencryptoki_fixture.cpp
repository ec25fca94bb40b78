// The opencryptoki fixture gives each test its own tokens and daemon, inside
// private namespaces, and takes them away again.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "opencryptoki_fixture.h"
#include "p11_probe.h"

namespace {

bool Gone(pid_t pid) { return pid > 0 && kill(pid, 0) != 0; }

TEST(OpencryptokiToken, LivesAndDiesWithTheObject) {
    if (!opencryptoki::available()) GTEST_SKIP() << "opencryptoki is not installed";
    const bool hadPidFile = std::filesystem::exists("/run/pkcsslotd.pid");
    std::string dir;
    pid_t daemon = -1;
    {
        opencryptoki::Token token(2);
        dir = token.dir();
        daemon = token.daemon_pid();
        EXPECT_GT(daemon, 0);
        auto slots = token.pkcs11_tool({"--list-token-slots"});
        ASSERT_EQ(slots.status, 0) << slots.output;
        EXPECT_NE(slots.output.find("token label        : test"), std::string::npos) << slots.output;
        EXPECT_NE(slots.output.find("token label        : second"), std::string::npos) << slots.output;
        EXPECT_NE(slots.output.find("uninitialized"), std::string::npos) << slots.output;
        for (const auto &t : opencryptoki::kTokens) {
            auto r = token.pkcs11_tool({"--login", "--pin", t.pin, "--list-objects"}, t.label);
            EXPECT_EQ(r.status, 0) << t.label << r.output;
        }
        auto bad = token.pkcs11_tool({"--login", "--pin", "00000000", "--list-objects"});
        EXPECT_NE(bad.status, 0);
        EXPECT_NE(bad.output.find("CKR_PIN_INCORRECT"), std::string::npos) << bad.output;
    }
    EXPECT_TRUE(Gone(daemon));
    EXPECT_FALSE(std::filesystem::exists(dir));
    // What the daemon wrote was on the fixture's mounts, now gone.
    EXPECT_EQ(std::filesystem::exists("/run/pkcsslotd.pid"), hadPidFile);
    EXPECT_FALSE(std::filesystem::exists("/run/pkcsslotd.socket"));
    EXPECT_FALSE(std::filesystem::exists("/var/lib/opencryptoki/swtok0"));
}

class OpencryptokiFixture : public opencryptoki::OpencryptokiTest {};

// The module loaded in this process talks to the fixture's daemon and sees
// what pkcs11-tool wrote to the token.
TEST_F(OpencryptokiFixture, ModuleInProcessSeesTheToken) {
    const auto &t = opencryptoki::kTokens[0];
    auto w = pkcs11_tool({"--login", "--pin", t.pin, "--write-object", "/etc/opencryptoki/opencryptoki.conf", "--type",
                          "data", "--label", "probe"});
    ASSERT_EQ(w.status, 0) << w.output;
    std::string why;
    EXPECT_EQ(p11probe::CountLabelled(opencryptoki::kModule, t.label, t.pin, "probe", &why), 1) << why;
}

}  // namespace
