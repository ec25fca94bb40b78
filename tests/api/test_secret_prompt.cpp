// The tool's question for a secret other than the PIN: the password dialog
// with the tool's title and prompt on a real terminal (a pty), its answer,
// cancel, a text cut to the caller's room, and no terminal at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "api/reviv_private.h"
#include "support/pty_typing.h"
#include "support/seams.h"

namespace {

// Exit status of the child: 20 + the result, or 9 when the text is not the expected one.
int AskInChild(size_t room, const char *expected) {
    Dlg_SetBackend(nullptr);
    char text[64];
    std::memset(text, 'x', sizeof text);
    const int rc = REVIV_AskSecret("reviv", "The password of the certificate to import", text, room);
    if (rc == 0 && std::strcmp(text, expected) != 0) return 9;
    // Not answered: nothing of what was typed is left.
    if (rc != 0)
        for (size_t i = 0; i < room; ++i)
            if (text[i] != 0) return 8;
    return 20 + rc;
}

TEST(SecretPrompt, AskedOnTheTerminalAsThePin) {
    struct {
        const char *what;
        std::string keys;
        size_t room;
        const char *text;
        int status;
    } cases[] = {
        {"typed", "qwer1234!\r", 64, "qwer1234!", 20},
        {"cut to the room", "0123456789\r", 8, "0123456", 20},
        {"cancelled with Escape", "abc\x1b", 64, "", 21},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(AskInChild(c.room, c.text));
        std::string seen;
        EXPECT_TRUE(support::TypeAtPrompt(master, c.keys, &seen)) << seen;
        close(master);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status) << seen;
        EXPECT_NE(seen.find("The password of the certificate to import"), std::string::npos) << seen;
        EXPECT_EQ(seen.find(c.keys.substr(0, 3)), std::string::npos) << "echoed: " << seen;
    }
}

TEST(SecretPrompt, NoTerminalNoDisplayIsNoDialog) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        _exit(AskInChild(64, ""));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 20 - 1);
}

TEST(SecretPrompt, BadArgumentsAreRefused) {
    char text[8];
    EXPECT_EQ(REVIV_AskSecret(nullptr, "p", text, sizeof text), -1);
    EXPECT_EQ(REVIV_AskSecret("t", nullptr, text, sizeof text), -1);
    EXPECT_EQ(REVIV_AskSecret("t", "p", nullptr, sizeof text), -1);
    EXPECT_EQ(REVIV_AskSecret("t", "p", text, 1), -1);
}

}  // namespace
