/*
 * Reads one secret line into an NpkiSecret, from standard input or from the controlling terminal
 * with echo off. Both sources share one byte-by-byte reader, so nothing after the newline is
 * consumed. The terminal's settings are saved before the prompt and put back after the read,
 * whether or not it succeeded.
 */
#include "npki_secret_input.h"

#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr size_t kLineLimit = 1024;

}  // namespace

bool NPKI_ReadSecretLine(int fd, NpkiSecret &line) {
    NpkiSecret buffer;
    buffer.Allocate(kLineLimit);
    size_t n = 0;
    bool newline = false;
    for (;;) {
        unsigned char c;
        const ssize_t r = read(fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r != 1) break;
        if (c == '\n') {
            newline = true;
            break;
        }
        // 1024 bytes pass if the newline comes next; one more byte fails and leaves the caller's
        // line untouched.
        if (n >= kLineLimit) return false;
        buffer.data()[n++] = c;
    }
    if (n > 0 && buffer.data()[n - 1] == '\r') --n;
    // An empty line is a valid empty secret; end of input with no bytes is a failure.
    if (!newline && n == 0) return false;
    buffer.Shrink(n);
    line = std::move(buffer);
    return true;
}

bool NPKI_ReadSecret(bool fromStdin, const char *prompt, NpkiSecret &line, std::string &error) {
    line.Clear();
    if (fromStdin) {
        if (NPKI_ReadSecretLine(STDIN_FILENO, line)) return true;
        error = "no line on standard input";
        return false;
    }
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        error = "no terminal to ask on (use the -stdin option)";
        return false;
    }
    termios saved{};
    const bool isTerminal = tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Echoes just the newline, so later output starts on a fresh line.
        quiet.c_lflag |= ECHONL;
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    const ssize_t written = write(tty, prompt, std::strlen(prompt));
    (void)written;
    const bool ok = NPKI_ReadSecretLine(tty, line);
    if (isTerminal) tcsetattr(tty, TCSAFLUSH, &saved);
    close(tty);
    if (!ok) error = "nothing typed";
    return ok;
}
