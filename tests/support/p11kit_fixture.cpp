/*
 * Puts SoftHSM2 tokens behind a p11-kit server run as a child process. The Token constructor makes
 * the tokens, starts the server, waits until its socket accepts, and only then changes the address
 * variable. cleanup takes this back, both from the destructor and from a constructor that fails
 * halfway.
 */
#include "p11kit_fixture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "daemon.h"
#include "wait.h"

namespace p11kit {
namespace {

constexpr const char *kAddressVariable = "P11_KIT_SERVER_ADDRESS";

// Whether something accepts connections on the Unix socket at path.
bool Accepts(const std::string &path) {
    sockaddr_un address{};
    // sun_path is a short fixed array that must also hold the terminating zero, so a path that
    // fills it is refused, not cut.
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    // Connecting proves more than the socket file's presence, since the file appears at bind,
    // before the server listens.
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace

bool available() { return daemons::on_path("p11-kit") && access(kModule, R_OK) == 0 && softhsm::available(); }

Token::Token(int initialised) : softhsm_(false) {
    // kTokens has two entries, and the loops below index it up to initialised - 1.
    if (initialised < 0 || initialised > 2) throw std::invalid_argument("p11kit::Token: 0 to 2 tokens");
    for (int i = 0; i < initialised; ++i) softhsm_.add_token(kTokens[i].label, kTokens[i].pin, kTokens[i].so_pin);
    dir_ = daemons::make_temp_dir("reviv-p11kit");
    try {
        socket_ = dir_ + "/pkcs11.socket";
        std::vector<std::string> argv = {"p11-kit", "server", "-f", "-n", socket_, "--provider", softhsm::kModule};
        for (int i = 0; i < initialised; ++i) argv.push_back(std::string("pkcs11:token=") + kTokens[i].label);
        if (initialised == 0) argv.push_back("pkcs11:token=none");
        // The server reaches SoftHSM2's tokens through SOFTHSM2_CONF, which
        // softhsm_ has set for this process and so for its children.
        const std::string log = dir_ + "/p11-kit-server.log";
        server_ = daemons::start(argv, log);
        if (server_ < 0) throw std::runtime_error("cannot start p11-kit server");
        // The wait also ends when the server dies, so a failed start shows at once. The check that
        // follows tells the two outcomes apart.
        support::WaitUntil([&] { return Accepts(socket_) || !daemons::running(server_); },
                           "p11-kit server to accept on " + socket_);
        if (!daemons::running(server_))
            throw std::runtime_error("p11-kit server did not come up: " + daemons::tail(log));
        // An unset variable leaves saved_address_ without a value, while an empty one is saved as
        // an empty string, so cleanup can restore either state.
        if (const char *old = std::getenv(kAddressVariable)) saved_address_ = old;
        address_set_ = true;
        setenv(kAddressVariable, ("unix:path=" + socket_).c_str(), 1);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the server and
        // directory are dealt with here. softhsm_ is already complete and is destroyed by itself.
        cleanup();
        throw;
    }
}

Token::~Token() { cleanup(); }

void Token::cleanup() {
    daemons::stop(server_);
    server_ = -1;
    // False when construction failed before setenv, in which case the caller's variable was not
    // changed and is left alone.
    if (address_set_) {
        if (saved_address_)
            setenv(kAddressVariable, saved_address_->c_str(), 1);
        else
            unsetenv(kAddressVariable);
    }
    address_set_ = false;
    saved_address_.reset();
    // Comes after the server is stopped, because its socket and log live in this directory.
    daemons::remove_dir(dir_);
}

CommandResult Token::pkcs11_tool(const std::vector<std::string> &args, const char *label) const {
    return daemons::pkcs11_tool(kModule, label, args);
}

}  // namespace p11kit
