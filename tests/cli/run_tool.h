// Runs a program (build/reviv by default) in a session of its own (no controlling terminal, and
// no display, so a dialog fails at once instead of waiting), with given standard input.
#pragma once

#include <fcntl.h>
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
    // The input goes in as the tool takes it, beside reading what it prints:
    // neither side waits on a full pipe, however large the input or output.
    fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
    size_t fed = 0;
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    if (input.empty()) {
        close(in[1]);
        fds[2].fd = -1;
    }
    std::string *sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(fds[2].fd, input.data() + fed, input.size() - fed);
            if (n > 0) fed += static_cast<size_t>(n);
            // All written, or the tool closed its input (EPIPE): its end of file.
            if (fed == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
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
    if (fds[2].fd >= 0) close(fds[2].fd);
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
