// An X server of the test's own: Xvfb on a display number it picks itself,
// stopped by its pid when the test ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/spawn.h"

class Xvfb {
public:
    static bool Installed() { return !PLT_FindProgram("Xvfb").empty(); }

    Xvfb() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        // -displayfd: the server takes a free display and tells its number once it listens.
        pid_ = PLT_Spawn(PLT_FindProgram("Xvfb"),
                         {"Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, -1, fds[1]);
        close(fds[1]);
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    bool Running() const { return pid_ > 0 && !display_.empty(); }
    const std::string &display() const { return display_; }

    // Runs an X client on this display; its exit status.
    int Run(std::vector<std::string> argv, std::string *out = nullptr) const { return Run(argv, display_, out); }

    // Runs a program with DISPLAY set as given; its exit status.
    static int Run(std::vector<std::string> argv, const std::string &display, std::string *out = nullptr) {
        std::vector<std::string> full{"env", "DISPLAY=" + display};
        full.insert(full.end(), argv.begin(), argv.end());
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return -1;
        const pid_t pid = PLT_Spawn(PLT_FindProgram("env"), full, -1, fds[1]);
        close(fds[1]);
        std::string text;
        char buf[256];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
        close(fds[0]);
        if (out != nullptr) *out = text;
        return PLT_WaitExit(pid);
    }

    // The id of the first visible window whose class matches, once there is
    // one; empty if none comes.
    std::string WaitForWindow(const std::string &windowClass) const {
        for (int i = 0; i < 600; ++i) {
            std::string out;
            if (Run({"xdotool", "search", "--onlyvisible", "--class", windowClass}, &out) == 0 && !out.empty())
                return out.substr(0, out.find('\n'));
            usleep(50 * 1000);
        }
        return {};
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};
