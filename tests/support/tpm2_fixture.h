// Throwaway tpm2-pkcs11 tokens per test, on a simulated TPM.
//
//     class MyTest : public tpm2::Tpm2Test {};
//     TEST_F(MyTest, Works) {
//         // swtpm listens on two free loopback ports, tpm2-abrmd serves it on
//         // a private D-Bus session bus, and TPM2_PKCS11_STORE points at a
//         // fresh store with one token labelled "test", user PIN kTokens[0].pin,
//         // and tpm2-pkcs11's spare empty slot after it.
//         PXAPI_HSM_LoadHSM(tpm2::kModule);
//         ...
//     }
//
// Everything lives in the test's temporary directory; the environment the
// module and tools need (DBUS_SESSION_BUS_ADDRESS, TPM2_PKCS11_STORE,
// TPM2_PKCS11_TCTI, TPM2TOOLS_TCTI) is set for the fixture's life and then
// restored. Skipped when swtpm, tpm2-abrmd or tpm2_ptool is not installed.
// Unload the module before the fixture goes, since the fixture stops the daemons.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon.h"
#include "softhsm_fixture.h"

namespace tpm2 {

inline constexpr const char *kModule = "/usr/lib/x86_64-linux-gnu/pkcs11/libtpm2_pkcs11.so";

struct TokenSpec {
    const char *label, *pin, *so_pin;
};
inline constexpr TokenSpec kTokens[] = {{"test", "12341234", "56785678"}, {"second", "43214321", "87658765"}};

using softhsm::CommandResult;

bool available();

class Token {
public:
    // Makes `initialised` tokens (0 to 2). Throws std::runtime_error when a
    // step fails.
    explicit Token(int initialised = 1);
    ~Token();
    Token(const Token &) = delete;
    Token &operator=(const Token &) = delete;

    const std::string &dir() const { return dir_; }
    std::vector<pid_t> daemon_pids() const { return {swtpm_, bus_, abrmd_}; }

    // pkcs11-tool --module kModule --token-label <label> <args...>
    CommandResult pkcs11_tool(const std::vector<std::string> &args, const char *label = kTokens[0].label) const;

private:
    void cleanup();
    void set_env(const char *name, const std::string &value);

    std::string dir_;
    pid_t swtpm_ = -1, bus_ = -1, abrmd_ = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

class Tpm2Test : public daemons::TokenTest<Token> {
protected:
    void SetUp() override;
};

}  // namespace tpm2
