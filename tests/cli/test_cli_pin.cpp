// --pin-stdin: the PIN line is taken from standard input and leaves no copy
// behind in the process, while what follows it stays for the data reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "cli/cli_session.h"

namespace {

constexpr char kPin[] = "Zq8PinMarker-stdin";

TEST(PinStdin, ThePinLineLeavesNoCopyInTheInputBuffer) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string input = std::string(kPin) + "\ndata after the PIN\n";
    ASSERT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
    close(fds[1]);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    close(fds[0]);

    const CommandSpec spec{"list", "", "", {}, {}, 0, 0, true};
    Args args;
    args.values["--module"] = FAKEP11_MODULE_PATH;
    args.flags.insert("--pin-stdin");
    {
        TokenSession session;
        session.Start(spec, args, false);  // the PIN is read whether or not the token takes it
        const char *base = stdin->_IO_buf_base, *end = stdin->_IO_buf_end;
        if (base != nullptr)
            EXPECT_EQ(memmem(base, size_t(end - base), kPin, sizeof kPin - 1), nullptr) << "the PIN stays in stdin's buffer";
    }
    std::string rest;
    ASSERT_TRUE(std::getline(std::cin, rest));
    EXPECT_EQ(rest, "data after the PIN");
}

}  // namespace
