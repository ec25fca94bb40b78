// Typing at a prompt on a pseudo-terminal, as a user would.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace support {

// Reads what the program on master writes until it closes the terminal (or is
// silent for a minute: a hung dialog fails the test instead of the run). At the
// first "> " prompt it waits for echo to go off, since turning it off flushes
// what came before, and types line. Everything seen goes into *seen; true when
// line was typed.
inline bool TypeAtPrompt(int master, const std::string &line, std::string *seen) {
    bool typed = false;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
        char buf[512];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen->append(buf, size_t(n));
        if (!typed && seen->find("> ") != std::string::npos) {
            termios mode{};
            for (int i = 0; i < 1000 && tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO); ++i) usleep(10000);
            const ssize_t written = write(master, line.data(), line.size());
            EXPECT_EQ(written, ssize_t(line.size()));
            if (written != ssize_t(line.size())) return false;
            typed = true;
        }
    }
    return typed;
}

}  // namespace support
