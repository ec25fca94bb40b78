// The password dialog on a real terminal (a pty): what is typed reaches the
// PIN buffer, and no freed block of the process still holds it.
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "api/session.h"
#include "api/state.h"
#include "platform/dialog.h"

namespace {

// Longer than any small-string buffer, so that it lives on the heap.
constexpr char kPin[] = "Zq8PinMarker-0123456789abcdefghijklmnopqrstuvwxyz-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-end";
constexpr size_t kMarkerLength = 12;  // "Zq8PinMarker"

// Set while the dialog runs: every block released then is searched for the PIN.
volatile bool g_watching = false;
volatile bool g_pinFreed = false;

void *Allocate(std::size_t size) {
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void Release(void *p) noexcept {
    if (p != nullptr && g_watching && memmem(p, malloc_usable_size(p), kPin, kMarkerLength) != nullptr)
        g_pinFreed = true;
    std::free(p);
}

}  // namespace

void *operator new(std::size_t size) { return Allocate(size); }
void *operator new[](std::size_t size) { return Allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return std::malloc(size == 0 ? 1 : size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void *p) noexcept { Release(p); }
void operator delete[](void *p) noexcept { Release(p); }
void operator delete(void *p, std::size_t) noexcept { Release(p); }
void operator delete[](void *p, std::size_t) noexcept { Release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { Release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { Release(p); }

namespace {

TEST(PasswordTerminal, ALongPinReachesTheBufferAndNoFreedBlockKeepsIt) {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Dlg_SetBackend(nullptr);
        g_watching = true;
        const intptr_t r = Dlg_DialogBox(DLG_PASSWORD, HSM_PasswordDlgProc, 0);
        g_watching = false;
        _exit(r != DLG_IDOK ? 3 : std::strcmp(g_pinBuffer, kPin) != 0 ? 4 : g_pinFreed ? 5 : 0);
    }
    std::string seen;
    bool typed = false;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
        char buf[512];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, size_t(n));
        if (!typed && seen.find("> ") != std::string::npos) {
            // Type once echo is off: turning it off flushes what came before.
            termios mode{};
            for (int i = 0; i < 1000 && tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO); ++i) usleep(10000);
            const std::string line = std::string(kPin) + "\r";
            ASSERT_EQ(write(master, line.data(), line.size()), ssize_t(line.size()));
            typed = true;
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(typed) << seen;
    ASSERT_TRUE(WIFEXITED(status)) << seen;
    // 3: cancelled, 4: another PIN arrived, 5: a released block held the PIN.
    EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
    EXPECT_EQ(seen.find("Zq8PinMarker"), std::string::npos) << "the PIN was echoed: " << seen;
}

}  // namespace
