/*
 * Builds a simulated TPM for one test as a chain of daemons: swtpm on local TCP ports, a private
 * session bus, and tpm2-abrmd, which connects to the simulator and serves it on that bus. The
 * order is fixed, since the broker needs the simulator's port and the bus address, and tpm2_ptool
 * needs the broker to make the tokens. Clients find the chain through environment variables, so
 * the process's environment is state shared by everything in it. The destructor and a failed
 * constructor undo it all through the same cleanup.
 */
#include "tpm2_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "daemon.h"
#include "wait.h"

namespace tpm2 {
namespace {

// Sends clients to the broker on the session bus, which DBUS_SESSION_BUS_ADDRESS locates, and not
// to swtpm directly.
constexpr const char *kTcti = "tabrmd:bus_type=session";

void Check(const CommandResult &r, const std::string &what) {
    if (r.status != 0) throw std::runtime_error(what + " failed: " + r.output);
}

}  // namespace

bool available() {
    return daemons::on_path("swtpm") && daemons::on_path("tpm2-abrmd") && daemons::on_path("tpm2_ptool") &&
           daemons::on_path("dbus-daemon");
}

void Token::set_env(const char *name, const std::string &value) {
    // The old value is copied before setenv, which may invalidate the pointer. nullopt records a
    // variable that was not set, as distinct from an empty one.
    const char *old = std::getenv(name);
    saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
}

Token::Token(int initialised) {
    // The count indexes kTokens below. This throws before anything exists that would need cleaning
    // up.
    if (initialised < 0 || initialised > 2) throw std::invalid_argument("tpm2::Token: 0 to 2 tokens");
    dir_ = daemons::make_temp_dir("reviv-tpm2");
    try {
        for (const char *sub : {"/tpm", "/store", "/bus"}) std::filesystem::create_directory(dir_ + sub);

        // The simulator, on two ports that were free a moment ago (the TCTI
        // takes the control port to be the next one); another process may
        // take one first, so a few tries.
        const std::string swtpmLog = dir_ + "/swtpm.log";
        // Declared outside the loop because the broker is given the same port later.
        int port = -1;
        for (int attempt = 0; attempt < 5 && swtpm_ < 0; ++attempt) {
            port = daemons::free_port_pair();
            // Finding no free pair uses up one of the five attempts.
            if (port < 0) continue;
            const int ctrl = port + 1;
            swtpm_ = daemons::start({"swtpm", "socket", "--tpm2", "--tpmstate", "dir=" + dir_ + "/tpm", "--flags",
                                     "not-need-init,startup-clear", "--server",
                                     "type=tcp,port=" + std::to_string(port) + ",bindaddr=127.0.0.1", "--ctrl",
                                     "type=tcp,port=" + std::to_string(ctrl) + ",bindaddr=127.0.0.1"},
                                    swtpmLog);
            if (swtpm_ < 0) throw std::runtime_error("cannot start swtpm");
            // Up once it accepts; one that lost a port to another process ends instead.
            support::WaitUntil([&] { return daemons::accepts(port) || !daemons::running(swtpm_); },
                               "swtpm on port " + std::to_string(port), [&] { return daemons::tail(swtpmLog); });
            // The wait ends on either outcome, so this tells them apart. Setting swtpm_ back to -1
            // lets the loop try another pair; a running simulator leaves it set and ends the loop.
            if (!daemons::running(swtpm_)) {
                daemons::stop(swtpm_);
                swtpm_ = -1;
            }
        }
        if (swtpm_ < 0) throw std::runtime_error("swtpm did not come up: " + daemons::tail(swtpmLog));

        // A private session bus: the configuration admits only this user and
        // puts its socket in the test's directory.
        const std::string busConf = dir_ + "/bus.conf";
        {
            // The stream lives in its own block so that the file is flushed and closed before
            // dbus-daemon reads it.
            std::ofstream conf(busConf);
            conf << "<busconfig>\n<type>session</type>\n<listen>unix:dir=" << dir_ << "/bus</listen>\n"
                 << "<auth>EXTERNAL</auth>\n<policy context=\"default\">\n"
                 << "<allow send_destination=\"*\" eavesdrop=\"true\"/>\n<allow eavesdrop=\"true\"/>\n"
                 << "<allow own=\"*\"/>\n</policy>\n</busconfig>\n";
        }
        const std::string busLog = dir_ + "/dbus-daemon.log";
        // With --nofork the daemon stays the process started here, so bus_ remains the right pid
        // to watch and stop. It prints its address to standard output, which is read back from the
        // log.
        bus_ = daemons::start(
            {"dbus-daemon", "--config-file=" + busConf, "--nofork", "--print-address=1", "--nosyslog"}, busLog);
        if (bus_ < 0) throw std::runtime_error("cannot start dbus-daemon");
        std::string address;
        support::WaitUntil(
            [&] {
                // The address counts once its line is complete.
                std::ifstream in(busLog);
                std::string line;
                // getline reaches the end of the file when the newline is still missing, so a
                // half-written "unix:pa" is dropped and read again on the next poll.
                if (std::getline(in, line) && !in.eof()) address = line;
                return address.rfind("unix:", 0) == 0 || !daemons::running(bus_);
            },
            "dbus-daemon's address", [&] { return daemons::tail(busLog); });
        if (address.rfind("unix:", 0) != 0) throw std::runtime_error("dbus-daemon said: " + daemons::tail(busLog));

        // Set before the broker starts, as it inherits the bus address from here; the tools run
        // below inherit the rest.
        set_env("DBUS_SESSION_BUS_ADDRESS", address);
        set_env("TPM2_PKCS11_TCTI", kTcti);
        set_env("TPM2TOOLS_TCTI", kTcti);
        set_env("TPM2_PKCS11_STORE", dir_ + "/store");
        // Keeps Python, which tpm2_ptool runs on, from leaving .pyc files outside the test's
        // directory.
        set_env("PYTHONDONTWRITEBYTECODE", "1");

        const std::string abrmdLog = dir_ + "/tpm2-abrmd.log";
        abrmd_ = daemons::start(
            {"tpm2-abrmd", "--session", "--allow-root", "--tcti=swtpm:host=127.0.0.1,port=" + std::to_string(port)},
            abrmdLog);
        if (abrmd_ < 0) throw std::runtime_error("cannot start tpm2-abrmd");
        support::WaitUntil(
            [&] {
                // A running broker may not be on the bus yet, so a real request through it is the
                // sign that it is ready. A dead one ends the wait without running the command.
                return !daemons::running(abrmd_) || softhsm::run_command({"tpm2_getrandom", "--hex", "4"}).status == 0;
            },
            "tpm2-abrmd to answer", [&] { return daemons::tail(abrmdLog); });
        if (!daemons::running(abrmd_))
            throw std::runtime_error("tpm2-abrmd did not come up: " + daemons::tail(abrmdLog));

        // Creates the store's primary object, which addtoken names as --pid=1. With 0 tokens the
        // store directory stays empty.
        if (initialised > 0) Check(softhsm::run_command({"tpm2_ptool", "init"}), "tpm2_ptool init");
        for (int i = 0; i < initialised; ++i) {
            const TokenSpec &t = kTokens[i];
            Check(softhsm::run_command({"tpm2_ptool", "addtoken", "--pid=1", std::string("--sopin=") + t.so_pin,
                                        std::string("--userpin=") + t.pin, std::string("--label=") + t.label}),
                  std::string("tpm2_ptool addtoken ") + t.label);
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the daemons,
        // variables and directory are released here.
        cleanup();
        throw;
    }
}

Token::~Token() { cleanup(); }

void Token::cleanup() {
    // The broker goes first, since it is a client of the other two.
    daemons::stop(abrmd_);
    daemons::stop(bus_);
    daemons::stop(swtpm_);
    abrmd_ = bus_ = swtpm_ = -1;
    // Newest first, so that a name set twice ends with its oldest value: saved as "a" and then
    // "b", it is put back to "b" and finally to "a".
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
    saved_env_.clear();
    daemons::remove_dir(dir_);
}

CommandResult Token::pkcs11_tool(const std::vector<std::string> &args, const char *label) const {
    return daemons::pkcs11_tool(kModule, label, args);
}

void Tpm2Test::SetUp() {
    // The skip returns from SetUp, so no token is built and the test body does not run.
    if (!available()) GTEST_SKIP() << "swtpm, tpm2-abrmd or tpm2-pkcs11's tools are not installed";
    token_.emplace();
}

}  // namespace tpm2
