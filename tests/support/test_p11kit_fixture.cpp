// The p11-kit fixture serves SoftHSM2 tokens on a socket of its own and takes
// the server, the socket and its folder away again.
#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "p11_probe.h"
#include "p11kit_fixture.h"

namespace {

// How many processes have text in their command line (the server and the
// child it starts for each connection name the socket there).
int ProcessesNaming(const std::string &text) {
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.find(text) != std::string::npos) ++count;
    }
    return count;
}

TEST(P11KitToken, LivesAndDiesWithTheObject) {
    if (!p11kit::available()) GTEST_SKIP() << "p11-kit's server or client module is not installed";
    setenv("P11_KIT_SERVER_ADDRESS", "unix:path=/nonexistent/socket", 1);
    std::string dir, socket;
    pid_t server = -1;
    {
        p11kit::Token token(2);
        dir = token.dir();
        socket = token.socket();
        server = token.server_pid();
        EXPECT_EQ(std::string(std::getenv("P11_KIT_SERVER_ADDRESS")), "unix:path=" + socket);
        EXPECT_EQ(socket.rfind(dir + "/", 0), 0u) << socket;
        auto slots = token.pkcs11_tool({"--list-token-slots"});
        ASSERT_EQ(slots.status, 0) << slots.output;
        for (const auto &t : p11kit::kTokens) {
            EXPECT_NE(slots.output.find(std::string("token label        : ") + t.label), std::string::npos)
                << slots.output;
            auto r = token.pkcs11_tool({"--login", "--pin", t.pin, "--list-objects"}, t.label);
            EXPECT_EQ(r.status, 0) << t.label << r.output;
        }
        EXPECT_GE(ProcessesNaming(socket), 1);
    }
    EXPECT_NE(kill(server, 0), 0) << server;
    EXPECT_EQ(ProcessesNaming(socket), 0);
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_EQ(std::string(std::getenv("P11_KIT_SERVER_ADDRESS")), "unix:path=/nonexistent/socket");
    unsetenv("P11_KIT_SERVER_ADDRESS");
}

// The client module loaded in this process reaches the token through the
// server and sees what pkcs11-tool wrote there.
TEST(P11KitToken, ModuleInProcessSeesTheToken) {
    if (!p11kit::available()) GTEST_SKIP() << "p11-kit's server or client module is not installed";
    p11kit::Token token;
    const auto &t = p11kit::kTokens[0];
    auto w = token.pkcs11_tool({"--login", "--pin", t.pin, "--write-object", "/etc/hostname", "--type", "data",
                                "--private", "--label", "probe"});
    ASSERT_EQ(w.status, 0) << w.output;
    std::string why;
    EXPECT_EQ(p11probe::CountLabelled(p11kit::kModule, t.label, t.pin, "probe", &why), 1) << why;
}

}  // namespace
