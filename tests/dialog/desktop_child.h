// What the desktop tests share: a process like one started from a desktop's
// menu (no controlling terminal, standard input not a terminal), a directory
// of programs to put first in its PATH, a pseudo-terminal to type at.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/reviv-desktop-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
        dir_ = tmpl;
    }
    ~TempDir() { std::filesystem::remove_all(dir_); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return dir_; }

    // name in this directory, running target.
    void Link(const std::string &name, const std::string &target) const {
        std::filesystem::create_symlink(target, dir_ + "/" + name);
    }
    // name in this directory, a shell script with the given body.
    void Script(const std::string &name, const std::string &body) const {
        const std::string p = dir_ + "/" + name;
        std::ofstream(p) << "#!/bin/sh\n" << body;
        chmod(p.c_str(), 0755);
    }

private:
    std::string dir_;
};

// GTK settings of the test's own, for the programs of a desktop child: no
// animations and no blinking cursor (GTK 3 reads XDG_CONFIG_HOME/gtk-3.0/settings.ini,
// GTK 2 the files in GTK2_RC_FILES), so that a window once drawn stays as it
// is and one picture of it is the picture; no accessibility bridge, which
// looks for a session bus that a test has not got.
class StillGtk {
public:
    StillGtk() {
        std::filesystem::create_directories(dir_.path() + "/gtk-3.0");
        std::ofstream(dir_.path() + "/gtk-3.0/settings.ini")
            << "[Settings]\ngtk-enable-animations=false\ngtk-cursor-blink=false\n";
        std::ofstream(dir_.path() + "/gtkrc-2.0") << "gtk-enable-animations = 0\ngtk-cursor-blink = 0\n";
    }
    // The variables, as NAME=VALUE.
    std::vector<std::string> Variables() const {
        return {"XDG_CONFIG_HOME=" + dir_.path(), "GTK2_RC_FILES=" + dir_.path() + "/gtkrc-2.0", "NO_AT_BRIDGE=1"};
    }
    // env with the variables added.
    template <class Env>
    Env With(Env env) const {
        for (const std::string &v : Variables()) env[v.substr(0, v.find('='))] = v.substr(v.find('=') + 1);
        return env;
    }

private:
    TempDir dir_;
};

// Runs fn in a child process of a session of its own (so without a
// controlling terminal), its standard input /dev/null, the environment
// changed as given (nullopt removes a variable). Wait returns what fn returned.
class DesktopChild {
public:
    using Env = std::map<std::string, std::optional<std::string>>;

    DesktopChild(const Env &env, const std::function<std::string()> &fn) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            close(fds[0]);
            setsid();
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            for (const auto &[name, value] : env) {
                if (value)
                    setenv(name.c_str(), value->c_str(), 1);
                else
                    unsetenv(name.c_str());
            }
            const std::string result = fn();
            (void)!write(fds[1], result.data(), result.size());
            _exit(0);
        }
        close(fds[1]);
        result_ = fds[0];
    }
    ~DesktopChild() {
        if (pid_ > 0) {
            // The child leads a process group of its own: whatever it started goes with it.
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);  // before its setsid there is no group yet
            waitpid(pid_, nullptr, 0);
        }
        if (result_ >= 0) close(result_);
    }
    DesktopChild(const DesktopChild &) = delete;
    DesktopChild &operator=(const DesktopChild &) = delete;

    // The descriptor that becomes readable (at end of file) when the child is done.
    int resultFd() const { return result_; }
    // Whether the child is done (or about to be: its result is written).
    bool Done() const {
        pollfd p{result_, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

    std::string Wait() {
        std::string out;
        char buf[512];
        ssize_t n;
        while ((n = read(result_, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        if (!WIFEXITED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
        return out;
    }

private:
    pid_t pid_ = -1;
    int result_ = -1;
};

// A pseudo-terminal that no process has as its controlling terminal.
class Pty {
public:
    Pty() {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        name_ = ttyname(slave_);
    }
    ~Pty() {
        close(master_);
        close(slave_);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    const std::string &name() const { return name_; }
    int master() const { return master_; }

    // Whether the program at the other end turned echo off (it reads a secret).
    bool EchoOff() const {
        termios mode{};
        return tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ECHO) == 0;
    }
    void Type(const std::string &keys) const { (void)!write(master_, keys.data(), keys.size()); }

private:
    int master_ = -1, slave_ = -1;
    std::string name_;
};
