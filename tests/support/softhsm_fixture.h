// A throwaway SoftHSM2 token per test.
//
//     class MyTest : public softhsm::SoftHsmTest {};
//     TEST_F(MyTest, Works) {
//         // SOFTHSM2_CONF points at a fresh token directory holding one token,
//         // label "test", user PIN "1234", SO PIN "5678".
//         PXAPI_HSM_LoadHSM(softhsm::kModule);
//         ...
//         auto r = pkcs11_tool({"--login", "--pin", "1234", "--list-objects"});
//         EXPECT_EQ(r.status, 0) << r.output;
//     }
//
// The test is skipped when softhsm2-util is not installed. Link the test with
// `reviv_softhsm_fixture`. On Windows, pkcs11_tool() is not available.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace softhsm {

#ifdef _WIN32
extern const char *const kModule;  // SoftHSM2 built for Windows, by its Windows path
#else
inline constexpr const char *kModule = "/usr/lib/softhsm/libsofthsm2.so";
#endif
inline constexpr const char *kLabel = "test";
inline constexpr const char *kPin = "1234";
inline constexpr const char *kSoPin = "5678";

struct CommandResult {
    int status = -1;     // exit status; -1 when the program did not run or end normally
    std::string output;  // standard output and standard error, interleaved
};

// Runs a program (looked up in PATH) with the process's environment and waits for it.
CommandResult run_command(const std::vector<std::string> &argv);

// Whether softhsm2-util is on the PATH.
bool available();

// Owns one token directory: creates it, points SOFTHSM2_CONF at its configuration
// and initialises the token; the destructor restores SOFTHSM2_CONF and removes
// the directory. Throws std::runtime_error when the token cannot be made.
class Token {
public:
    // initialise false: no token yet, only SoftHSM2's spare slot.
    explicit Token(bool initialise = true);
    ~Token();
    Token(const Token &) = delete;
    Token &operator=(const Token &) = delete;

    const std::string &dir() const { return dir_; }
    const std::string &conf() const { return conf_; }

    // pkcs11-tool --module kModule --token-label <label> <args...>
    CommandResult pkcs11_tool(const std::vector<std::string> &args, const char *label = kLabel) const;

    // Initialises one more token in the spare slot (SoftHSM2 then lists a new
    // spare after it). Throws std::runtime_error when softhsm2-util fails.
    void add_token(const char *label, const char *pin, const char *so_pin);

private:
    void cleanup();

    std::string dir_, conf_;
    std::optional<std::string> saved_conf_;
};

class SoftHsmTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { token_.reset(); }

    Token &token() { return *token_; }
    CommandResult pkcs11_tool(const std::vector<std::string> &args) const { return token_->pkcs11_tool(args); }

private:
    std::optional<Token> token_;
};

}  // namespace softhsm
