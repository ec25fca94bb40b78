/*
 * Looks up a helper program in PATH, starts it with its input and output tied to the caller's
 * descriptors, writes to it through a pipe and collects its exit status. The pid from PLT_Spawn
 * goes to PLT_WaitExit, which reaps the child; the -1 of a failed start is turned away there at
 * once. The functions share no state of their own.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

extern char **environ;

std::string PLT_FindProgram(const char *name) {
    const char *path = std::getenv("PATH");
    if (name == nullptr || *name == '\0' || path == nullptr) return {};
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        // The last entry has no colon after it: "/bin:/usr/bin" (13 characters) gives 0 to 4, then
        // 5 to 13, and start 14 ends the loop.
        if (end == std::string::npos) end = dirs.size();
        // An empty entry is the current directory: never look there.
        if (end > start && dirs[start] == '/') {
            std::string candidate = dirs.substr(start, end - start) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return {};
}

pid_t PLT_Spawn(const std::string &path, const std::vector<std::string> &argv, int fdIn, int fdOut) {
    if (path.empty() || argv.empty()) return -1;
    std::vector<char *> args;
    // The pointers lead into argv's own strings, which must stay unchanged until posix_spawn
    // returns.
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    // The ends handed over are first moved above the standard descriptors, so
    // that the dup2 below always makes a fresh, inheritable copy.
    int in = fdIn >= 0 ? fcntl(fdIn, F_DUPFD_CLOEXEC, 3) : -1;
    int out = fdOut >= 0 ? fcntl(fdOut, F_DUPFD_CLOEXEC, 3) : -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Actions run in the order they were added, so this one must follow the dup2 calls, whose
    // sources it closes.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only the duplicates are closed here; fdIn and fdOut stay open and remain the caller's.
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return rc == 0 ? pid : -1;
}

int PLT_WaitExit(pid_t pid) {
    if (pid <= 0) return -1;
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

ssize_t PLT_WritePipe(int fd, const void *buffer, size_t size) {
    sigset_t pipeOnly, saved;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved);
    sigset_t before;
    sigpending(&before);
    ssize_t n;
    while ((n = ::write(fd, buffer, size)) < 0 && errno == EINTR) {
    }
    // The calls below may change errno, and the caller needs the value write left.
    const int err = errno;
    if (n < 0 && err == EPIPE && !sigismember(&before, SIGPIPE)) {
        // Takes back the signal this write raised; one pending before is the caller's.
        const timespec none{0, 0};
        sigtimedwait(&pipeOnly, nullptr, &none);
    }
    // The old mask returns only after the raised signal is taken, or it would be delivered here.
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = err;
    return n;
}
