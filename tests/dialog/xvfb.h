// An X server of the test's own: Xvfb on a display number it picks itself,
// stopped by its pid when the test ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/spawn.h"
#include "support/wait.h"

class Xvfb {
public:
    static bool Installed() { return !PLT_FindProgram("Xvfb").empty(); }

    Xvfb() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        // -displayfd: the server takes a free display and tells its number once
        // it listens; a server that ends first closes the pipe. -noreset: by
        // default the server starts afresh whenever its last client leaves (a
        // test's xdotool, a closed box), and a client that comes meanwhile
        // cannot open the display; the pointer moved out of the way would be
        // back in the middle too.
        pid_ = PLT_Spawn(PLT_FindProgram("Xvfb"),
                         {"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, -1,
                         fds[1]);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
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
    // What a client that cannot connect would want to know.
    std::string State() const {
        siginfo_t info{};
        const bool ended = waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid_;
        return std::string(ended ? "Xvfb ended (status " + std::to_string(info.si_status) + ")" : "Xvfb running") +
               (access(("/tmp/.X11-unix/X" + display_.substr(1)).c_str(), F_OK) == 0 ? ", socket there"
                                                                                     : ", no socket");
    }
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

    // The id of the first visible (mapped) window whose class matches, and of
    // the process pid when one is given, once there is one; empty when over()
    // holds first.
    std::string WaitForWindow(const std::string &windowClass, const std::function<bool()> &over = nullptr,
                              pid_t pid = 0) const {
        std::vector<std::string> search{"xdotool", "search", "--onlyvisible", "--class", windowClass};
        if (pid > 0) search.insert(search.begin() + 2, {"--pid", std::to_string(pid)});
        std::string window;
        support::WaitUntilOver(
            [&] {
                std::string out;
                if (Run(search, &out) == 0 && !out.empty()) window = out.substr(0, out.find('\n'));
                return !window.empty();
            },
            over, "a window of class " + windowClass);
        return window;
    }

    // A picture of the window in png once it is drawn: not blank, and the
    // same in two pictures in a row (with GTK's animations and blinking cursor
    // off, see StillGtk, a drawn window stays as it is). What went wrong (the
    // window went first), empty when nothing did.
    std::string PictureWhenDrawn(const std::string &window, const std::string &png) const {
        const std::string next = png + ".next.png";
        for (bool pictured = false;; pictured = true) {
            std::string err;
            if (Run({"sh", "-c", "import -window \"$0\" \"$1\" 2>&1", window, next}, &err) != 0)
                return "no picture of window " + window + ": " + err;
            const bool drawn = pictured && Run({"compare", "-metric", "AE", png, next, "null:"}) == 0 && !Blank(next);
            std::filesystem::rename(next, png);
            if (drawn) return {};
        }
    }

    // Whether the picture is of one colour: a window not drawn yet.
    bool Blank(const std::string &png) const {
        std::string colours;
        return Run({"convert", png, "-format", "%k", "info:"}, &colours) == 0 && colours == "1";
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};
