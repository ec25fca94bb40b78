// Typing at a prompt on a pseudo-terminal, as a user would.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/wait.h"

namespace support {

// Whether the program on master's terminal turned echo off (it reads a secret).
inline bool EchoOff(int master) {
    termios mode{};
    return tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO) == 0;
}

// Whether every program closed the terminal of master (it reads EOF or EIO).
inline bool Hungup(int master) {
    pollfd p{master, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Appends what the program on master writes to *seen until it closes the
// terminal; false when it ended that way. No deadline of its own: CTest's
// timeout ends a dialog that hangs.
inline bool ReadSome(int master, std::string *seen) {
    for (;;) {
        pollfd p{master, POLLIN, 0};
        const int n = poll(&p, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char buf[512];
        const ssize_t got = read(master, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        seen->append(buf, size_t(got));
        return true;
    }
}

// Everything the program on master writes until it closes the terminal.
inline std::string ReadAll(int master) {
    std::string seen;
    while (ReadSome(master, &seen)) {
    }
    return seen;
}

// Reads what the program on master writes until it closes the terminal. At
// the first "> " prompt it waits for echo to go off, since turning it off
// flushes what came before, and types line. Everything seen goes into *seen;
// true when line was typed.
inline bool TypeAtPrompt(int master, const std::string &line, std::string *seen) {
    bool typed = false;
    while (ReadSome(master, seen)) {
        if (typed || seen->find("> ") == std::string::npos) continue;
        // A program that ends without turning echo off gets nothing typed.
        WaitUntil([&] { return EchoOff(master) || Hungup(master); }, "echo to go off", [&] { return *seen; });
        if (!EchoOff(master)) continue;
        const ssize_t written = write(master, line.data(), line.size());
        EXPECT_EQ(written, ssize_t(line.size()));
        if (written != ssize_t(line.size())) return false;
        typed = true;
    }
    return typed;
}

}  // namespace support
