#include "opencryptoki_fixture.h"

#include <dlfcn.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "daemon.h"
#include "wait.h"

namespace opencryptoki {
namespace {

// Every path opencryptoki writes to: configuration, token state, locks (under
// /run), the daemon's PID file and socket (/run), POSIX shared memory.
constexpr const char *kCovered[] = {"/etc/opencryptoki", "/var/lib/opencryptoki", "/run", "/dev/shm"};
constexpr const char *kSocket = "/run/pkcsslotd.socket";

std::string Errno(const std::string &what) { return what + ": " + std::strerror(errno); }

// A directory the daemon and the token library share: root and group pkcs11.
void MakeSharedDir(const std::string &path) {
    std::filesystem::create_directories(path);
    const group *g = getgrnam("pkcs11");
    // Without a pkcs11 group the directory goes to group 0.
    if (chown(path.c_str(), 0, g ? g->gr_gid : 0) != 0) throw std::runtime_error(Errno("chown " + path));
    // Set explicitly, because the mode create_directories gives depends on the umask.
    if (chmod(path.c_str(), 0770) != 0) throw std::runtime_error(Errno("chmod " + path));
}

std::string SlotOf(int index) { return std::to_string(kFirstSlot + index); }

void Check(const CommandResult &r, const std::string &what) {
    if (r.status != 0) throw std::runtime_error(what + " failed: " + r.output);
}

// opencryptoki leaks blocks (tests/lsan.supp): kept in memory after the
// library unloads it, it can still be named in the leak report.
void KeepLoaded() {
    // The handles are dropped on purpose, as RTLD_NODELETE keeps the code mapped anyway. A library
    // that fails to load is not reported here.
    for (const char *library : {kModule, "libpkcs11_sw.so.0"}) dlopen(library, RTLD_NOW | RTLD_NODELETE);
}

}  // namespace

bool available() { return daemons::on_path("pkcsslotd") && daemons::on_path("pkcsconf"); }

Token::Token(int initialised) {
    if (initialised < 0 || initialised > 2) throw std::invalid_argument("opencryptoki::Token: 0 to 2 tokens");
    dir_ = daemons::make_temp_dir("reviv-opencryptoki");
    KeepLoaded();
    try {
        // Private mount and IPC namespaces for this process and what it starts.
        if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) throw std::runtime_error(Errno("unshare"));
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            throw std::runtime_error(Errno("mount --make-rprivate /"));
        for (const char *path : kCovered) {
            if (mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
                throw std::runtime_error(Errno(std::string("mount tmpfs on ") + path));
            mounted_.push_back(path);
        }
        chmod("/dev/shm", 01777);
        std::filesystem::create_directories("/run/lock");
        chmod("/run/lock", 01777);
        MakeSharedDir("/run/lock/opencryptoki");
        MakeSharedDir("/var/lib/opencryptoki");
        {
            std::ofstream conf("/etc/opencryptoki/opencryptoki.conf");
            conf << "version opencryptoki-3.1\n";
            for (int i = 0; i <= initialised; ++i)
                conf << "slot " << SlotOf(i) << " {\nstdll = libpkcs11_sw.so\ntokname = swtok" << i << "\n}\n";
        }
        for (int i = 0; i <= initialised; ++i) {
            MakeSharedDir("/var/lib/opencryptoki/swtok" + std::to_string(i));
            MakeSharedDir("/var/lib/opencryptoki/swtok" + std::to_string(i) + "/TOK_OBJ");
            MakeSharedDir("/run/lock/opencryptoki/swtok" + std::to_string(i));
        }

        const std::string log = dir_ + "/pkcsslotd.log";
        slotd_ = daemons::start({"pkcsslotd", "-f"}, log);
        if (slotd_ < 0) throw std::runtime_error("cannot start pkcsslotd");
        // Up once a client starts on it (its socket is there a moment before it
        // takes clients: a client then fails with CKR_FUNCTION_FAILED); a daemon
        // that ended first never comes up.
        support::WaitUntil(
            [&] {
                return !daemons::running(slotd_) ||
                       (access(kSocket, F_OK) == 0 && softhsm::run_command({"pkcsconf", "-s"}).status == 0);
            },
            "pkcsslotd to take clients", [&] { return daemons::tail(log); });
        if (!daemons::running(slotd_)) throw std::runtime_error("pkcsslotd did not come up: " + daemons::tail(log));

        for (int i = 0; i < initialised; ++i) {
            const TokenSpec &t = kTokens[i];
            const std::string slot = SlotOf(i);
            Check(softhsm::run_command(
                      {"sh", "-c",
                       std::string("echo ") + t.label + " | pkcsconf -I -c " + slot + " -S " + kFactorySoPin}),
                  "pkcsconf -I");
            Check(softhsm::run_command({"pkcsconf", "-P", "-c", slot, "-S", kFactorySoPin, "-n", t.so_pin}),
                  "pkcsconf -P");
            Check(softhsm::run_command({"pkcsconf", "-u", "-c", slot, "-S", t.so_pin, "-n", t.pin}), "pkcsconf -u");
        }
    } catch (...) {
        cleanup();
        throw;
    }
}

Token::~Token() { cleanup(); }

// The daemon stops before its directories vanish, and the mounts go in reverse order. MNT_DETACH
// lets an unmount succeed while files there are still open.
void Token::cleanup() {
    daemons::stop(slotd_);
    slotd_ = -1;
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    mounted_.clear();
    daemons::remove_dir(dir_);
}

CommandResult Token::pkcs11_tool(const std::vector<std::string> &args, const char *label) const {
    return daemons::pkcs11_tool(kModule, label, args);
}

void OpencryptokiTest::SetUp() {
    // GTEST_SKIP returns from SetUp, so no Token is built for a skipped test.
    if (!available()) GTEST_SKIP() << "opencryptoki is not installed";
    token_.emplace();
}

}  // namespace opencryptoki
