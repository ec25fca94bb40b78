// Throwaway opencryptoki software tokens per test.
//
//     class MyTest : public opencryptoki::OpencryptokiTest {};
//     TEST_F(MyTest, Works) {
//         // This process now has private mount and IPC namespaces in which
//         // pkcsslotd runs on fresh, empty state: one token labelled "test",
//         // user PIN kTokens[0].pin, and a spare uninitialised slot after it.
//         PXAPI_HSM_LoadHSM(opencryptoki::kModule);
//         ...
//     }
//
// Configuration, token state, locks, the daemon's socket and shared memory all
// live on tmpfs mounts seen only by this process and its children (pkcsslotd,
// pkcsconf, pkcs11-tool): nothing of the machine is touched. Needs root, and is
// skipped when pkcsslotd is not installed. Unload the module before the
// fixture goes, since the fixture stops pkcsslotd.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon.h"
#include "softhsm_fixture.h"

namespace opencryptoki {

inline constexpr const char *kModule = "/usr/lib/x86_64-linux-gnu/pkcs11/libopencryptoki.so";
inline constexpr const char *kFactorySoPin = "87654321";

struct TokenSpec {
    const char *label, *pin, *so_pin;
};
// The tokens in slot order; the spare slot follows the last one made.
inline constexpr TokenSpec kTokens[] = {{"test", "12341234", "56785678"}, {"second", "43214321", "87658765"}};
inline constexpr int kFirstSlot = 3;

using softhsm::CommandResult;

bool available();

class Token {
public:
    // Makes `initialised` tokens (1 or 2) and one spare slot. Throws
    // std::runtime_error when a step fails.
    explicit Token(int initialised = 1);
    ~Token();
    Token(const Token &) = delete;
    Token &operator=(const Token &) = delete;

    const std::string &dir() const { return dir_; }
    pid_t daemon_pid() const { return slotd_; }

    // pkcs11-tool --module kModule --token-label <label> <args...>
    CommandResult pkcs11_tool(const std::vector<std::string> &args, const char *label = kTokens[0].label) const;

private:
    void cleanup();

    std::string dir_;
    std::vector<std::string> mounted_;
    pid_t slotd_ = -1;
};

class OpencryptokiTest : public daemons::TokenTest<Token> {
protected:
    void SetUp() override;
};

}  // namespace opencryptoki
