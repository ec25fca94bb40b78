// Runs a program (build/reviv by default) in a session of its own (no controlling terminal, and
// no display, so a dialog fails at once instead of waiting), with given standard input.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct ToolResult {
    int status = -1;  // exit status; -1 when it did not end normally
    std::string out, err;
};

// Runs the program at path.
inline ToolResult RunProgram(const std::string &tool, const std::vector<std::string> &args,
                             const std::string &input = "") {
    ToolResult r;
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return r;
    std::vector<char *> argv{const_cast<char *>(tool.c_str())};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    std::signal(SIGPIPE, SIG_IGN);
    // Small inputs: the pipe takes them whole before the tool reads.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    }
    close(in[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The tool; under the command line in REVIV_TOOL_WRAPPER when it is set
// (words apart by spaces, the first a path: ./run's memcheck stage gives valgrind).
inline ToolResult RunTool(const std::vector<std::string> &args, const std::string &input = "") {
    const std::string tool = std::string(REVIV_TEST_BINARY_DIR) + "/reviv";
    const char *wrapper = std::getenv("REVIV_TOOL_WRAPPER");
    if (wrapper == nullptr || *wrapper == '\0') return RunProgram(tool, args, input);
    std::vector<std::string> words;
    for (const char *p = wrapper; *p != '\0';) {
        const char *end = std::strchr(p, ' ');
        if (end == nullptr) end = p + std::strlen(p);
        if (end > p) words.emplace_back(p, end);
        p = *end == ' ' ? end + 1 : end;
    }
    std::vector<std::string> all(words.begin() + 1, words.end());
    all.push_back(tool);
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(words[0], all, input);
}
