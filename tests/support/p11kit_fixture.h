// SoftHSM2 tokens reached through p11-kit's remoting, as from another machine.
//
//     p11kit::Token token;  // SoftHSM2's token "test" behind `p11-kit server`
//     PXAPI_HSM_LoadHSM(p11kit::kModule);
//     ...
//
// A throwaway SoftHSM2 token directory (softhsm::Token) holds the tokens;
// `p11-kit server` serves them by label on a Unix socket in the fixture's
// temporary directory, and P11_KIT_SERVER_ADDRESS points the client module
// (kModule) at that socket for the fixture's life, then is restored. The
// server is a child of the test process, stopped with the fixture. Skipped
// when p11-kit, its client module or SoftHSM2 is not installed. Unload the
// module before the fixture goes, since the fixture stops the server.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "softhsm_fixture.h"

namespace p11kit {

inline constexpr const char *kModule = "/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-client.so";

struct TokenSpec {
    const char *label, *pin, *so_pin;
};
// The tokens SoftHSM2 makes, in the order the server shows them (SoftHSM2's
// slot order, by serial number, decides which comes first).
inline constexpr TokenSpec kTokens[] = {{"test", "1234", "5678"}, {"second", "4321", "8765"}};

using softhsm::CommandResult;

bool available();

class Token {
public:
    // Makes `initialised` tokens (0 to 2) and serves them; with none the
    // server serves a label no token has, and shows no slot. Throws
    // std::runtime_error when a step fails.
    explicit Token(int initialised = 1);
    ~Token();
    Token(const Token &) = delete;
    Token &operator=(const Token &) = delete;

    const std::string &dir() const { return dir_; }
    const std::string &socket() const { return socket_; }
    pid_t server_pid() const { return server_; }

    // pkcs11-tool --module kModule --token-label <label> <args...>, through the server.
    CommandResult pkcs11_tool(const std::vector<std::string> &args, const char *label = kTokens[0].label) const;

private:
    void cleanup();

    softhsm::Token softhsm_;
    std::string dir_, socket_;
    pid_t server_ = -1;
    bool address_set_ = false;
    std::optional<std::string> saved_address_;
};

}  // namespace p11kit
