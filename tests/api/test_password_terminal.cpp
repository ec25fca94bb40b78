// The password dialog on a real terminal (a pty): what is typed reaches the
// PIN buffer, and no freed block of the process still holds it.
#include <gtest/gtest.h>
#include <malloc.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "api/session.h"
#include "api/state.h"
#include "platform/dialog.h"
#include "support/pty_typing.h"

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
    const bool typed = support::TypeAtPrompt(master, std::string(kPin) + "\r", &seen);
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
