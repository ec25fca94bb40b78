#include "daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "wait.h"

extern char **environ;

namespace daemons {

bool on_path(const std::string &program) {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The <= lets the last entry end the loop: in "/usr/bin:/bin", 13 characters long, start goes
    // 0, 9, 14. Empty entries are skipped.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

softhsm::CommandResult pkcs11_tool(const char *module, const char *label, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"pkcs11-tool", "--module", module, "--token-label", label};
    argv.insert(argv.end(), args.begin(), args.end());
    return softhsm::run_command(argv);
}

void remove_dir(std::string &dir) {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    dir.clear();
}

std::string make_temp_dir(const std::string &prefix) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern itself becomes the name of the new
    // directory.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    return pattern;
}

pid_t start(const std::vector<std::string> &argv, const std::string &log) {
    if (argv.empty()) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // This must follow the opening of the log: standard error becomes a copy of standard output,
    // and both append through the same open file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The daemon goes with the test process, even one that crashes: timeout
    // (with no time limit) gets SIGTERM when the test process ends and passes
    // it on, then SIGKILL 3 s later. That reaches a daemon that changes its
    // group (and so loses a death signal of its own) or that hangs on a lock
    // the crashed process held.
    std::vector<std::string> full = {"setpriv", "--pdeathsig", "TERM", "--", "timeout", "--kill-after=3", "0"};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char *> args;
    // The pointers lead into the strings of full, which must stay unchanged until the spawn is
    // done.
    for (auto &a : full) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // setpriv turns into timeout without a new process, so the PID is that of timeout, with the
    // daemon as its child. A daemon program that cannot be run therefore still yields a PID here,
    // and shows up only as an early exit.
    const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? pid : -1;
}

bool running(pid_t pid) {
    if (pid <= 0) return false;
    int status = 0;
    // 0 means a child still at work; the PID itself means it has ended and is now collected, so
    // its status cannot be read again. On an error, signal 0 just asks whether the process exists.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == 0) return true;
    if (r == pid) return false;
    return kill(pid, 0) == 0;  // not a child of ours
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    if (kill(pid, SIGTERM) != 0 && errno == ESRCH) {
        waitpid(pid, nullptr, WNOHANG);
        return;
    }
    // timeout (see start) kills the daemon 3 s after passing SIGTERM on, and
    // ends with it: no deadline of our own, which on a loaded machine could
    // strike timeout itself and leave the daemon behind.
    support::WaitUntil([pid] { return !running(pid); }, "process " + std::to_string(pid) + " to end");
}

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Binds port (0: any) on loopback; returns the port bound, or -1.
int Bind(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a = Loopback(port);
    socklen_t length = sizeof a;
    int bound = -1;
    // With port 0 the kernel chooses, and getsockname puts its choice into the same address.
    // Closing the socket frees the port again, so another process may take it.
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        bound = ntohs(a.sin_port);
    close(fd);
    return bound;
}

}  // namespace

int free_port_pair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int port = Bind(0);
        // 65535 has no port after it. If the first bind gives 40000, then 40001 must bind too, or
        // a new pair is tried, up to 50 times.
        if (port > 0 && port < 65535 && Bind(port + 1) == port + 1) return port;
    }
    return -1;
}

bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a = Loopback(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

std::string tail(const std::string &path, size_t lines) {
    std::ifstream in(path);
    std::deque<std::string> last;
    std::string line;
    while (std::getline(in, line)) {
        last.push_back(line);
        // Dropping the oldest line at once keeps no more than the wanted number in memory, however
        // long the log. A file that cannot be opened gives empty text.
        if (last.size() > lines) last.pop_front();
    }
    std::string out;
    for (auto &l : last) out += l + "\n";
    return out;
}

}  // namespace daemons
