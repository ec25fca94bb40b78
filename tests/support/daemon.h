// Helpers for token fixtures that run daemons: each daemon is a child of the
// test process, started with its output in a log file and stopped by its PID.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "softhsm_fixture.h"

namespace daemons {

// Whether an executable of this name is in PATH.
bool on_path(const std::string &program);

// A fresh directory under TMPDIR (or /tmp) named prefix-XXXXXX. Throws on failure.
std::string make_temp_dir(const std::string &prefix);

// Starts argv (looked up in PATH) with standard output and error appended to
// log, to get SIGTERM when the test process ends; returns the child's PID, or -1.
pid_t start(const std::vector<std::string> &argv, const std::string &log);

// Whether the child pid is still running (not exited, not a zombie).
bool running(pid_t pid);

// Stops pid (a child start gave): SIGTERM, passed on to the daemon and
// followed by SIGKILL a few seconds later; waits until it is gone. Does
// nothing for pid <= 0.
void stop(pid_t pid);

// A TCP port on 127.0.0.1 that, with the one after it, was free a moment
// ago; -1 when none was found.
int free_port_pair();

// Whether something accepts connections on 127.0.0.1:port.
bool accepts(int port);

// The last lines of a file, for error messages.
std::string tail(const std::string &path, size_t lines = 20);

// pkcs11-tool --module <module> --token-label <label> <args...>
softhsm::CommandResult pkcs11_tool(const char *module, const char *label, const std::vector<std::string> &args);

// Removes dir with all it holds, ignoring errors, and empties the name; does
// nothing when the name is empty.
void remove_dir(std::string &dir);

// A test case with a fresh TokenT: the fixture's SetUp skips or emplaces
// token_, TearDown stops it.
template <class TokenT>
class TokenTest : public ::testing::Test {
protected:
    void TearDown() override { token_.reset(); }

    TokenT &token() { return *token_; }
    softhsm::CommandResult pkcs11_tool(const std::vector<std::string> &args) const { return token_->pkcs11_tool(args); }

    std::optional<TokenT> token_;
};

}  // namespace daemons
