/*
 * Gives a test its own SoftHSM token store in a temporary directory, and provides run_command,
 * which the opencryptoki fixture uses too. Token points SOFTHSM2_CONF at its own configuration
 * before softhsm2-util runs, since the child inherits the environment, and cleanup puts the old
 * value back. That variable belongs to the whole process, so Tokens that overlap must be destroyed
 * in reverse order of creation.
 */
#include "softhsm_fixture.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "daemon.h"

extern char **environ;

namespace softhsm {

// Runs argv without a shell and collects stdout and stderr in one string. If the spawn fails,
// status keeps its initial value and output names the command.
CommandResult run_command(const std::vector<std::string> &argv) {
    CommandResult r;
    if (argv.empty()) return r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read loop below would never see end of file.
    close(fds[1]);
    if (err == 0) {
        char buf[4096];
        ssize_t n;
        // The pipe is drained before waitpid: a child that writes more than the pipe holds would
        // otherwise block and never exit. An interrupted read is retried.
        while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) r.output.append(buf, static_cast<size_t>(n));
    } else {
        r.output = std::string("cannot run ") + argv[0];
    }
    close(fds[0]);
    if (err != 0) return r;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit code of 3 gives 3; death by a signal gives -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool available() { return daemons::on_path("softhsm2-util"); }

Token::Token(bool initialise) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/reviv-softhsm-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real directory name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    dir_ = pattern;
    conf_ = dir_ + "/softhsm2.conf";
    std::filesystem::create_directory(dir_ + "/tokens");
    {
        std::ofstream out(conf_);
        out << "directories.tokendir = " << dir_ << "/tokens\n"
            << "objectstore.backend = file\n"
            << "log.level = ERROR\n";
    }
    // Copied before setenv can invalidate the pointer. It stays empty when the variable was unset,
    // which tells cleanup to unset it again.
    if (const char *old = std::getenv("SOFTHSM2_CONF")) saved_conf_ = old;
    setenv("SOFTHSM2_CONF", conf_.c_str(), 1);
    try {
        if (initialise) add_token(kLabel, kPin, kSoPin);
    } catch (...) {
        cleanup();
        throw;
    }
}

void Token::add_token(const char *label, const char *pin, const char *so_pin) {
    // --free picks a slot without a token, so further calls add tokens beside the first.
    auto r = run_command(
        {"softhsm2-util", "--init-token", "--free", "--label", label, "--pin", pin, "--so-pin", so_pin});
    if (r.status != 0) throw std::runtime_error("softhsm2-util --init-token failed: " + r.output);
}

Token::~Token() { cleanup(); }

void Token::cleanup() {
    if (dir_.empty()) return;
    if (saved_conf_)
        setenv("SOFTHSM2_CONF", saved_conf_->c_str(), 1);
    else
        unsetenv("SOFTHSM2_CONF");
    daemons::remove_dir(dir_);
}

CommandResult Token::pkcs11_tool(const std::vector<std::string> &args, const char *label) const {
    return daemons::pkcs11_tool(kModule, label, args);
}

void SoftHsmTest::SetUp() {
    if (!available()) GTEST_SKIP() << "softhsm2-util is not installed";
    token_.emplace();
}

}  // namespace softhsm
