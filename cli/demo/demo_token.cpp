/*
 * Sets up a SoftHSM2 token in its own directory and later removes it or leaves it with its PIN.
 * DemoToken_Create writes the configuration, points the environment at it, then has InitToken load
 * the module, initialise a slot and set the user PIN. DemoToken_Finish is the other half, and the
 * dir and keep fields that DemoToken_Create sets decide what it does. The module path has to be in
 * the token before DemoToken_Create runs.
 */
#include "demo_token.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <p11-kit/pkcs11.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// n may be at most 64, the size of b. Each byte gives one digit: 57 becomes '7'.
std::string RandomDigits(size_t n) {
    std::string s(n, '0');
    unsigned char b[64];
    RAND_bytes(b, static_cast<int>(n));
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('0' + b[i] % 10);
    return s;
}

// Token initialisation is set-up, not the library's job: done with the module directly.
std::string InitToken(const std::string &module, const std::string &label, const std::string &soPin,
                      const std::string &userPin) {
    void *h = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return "cannot load " + module;
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(h, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR f = nullptr;
    std::string err;
    if (!getList || getList(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) {
        dlclose(h);
        return "cannot initialise " + module;
    }
    CK_ULONG n = 0;
    f->C_GetSlotList(CK_FALSE, nullptr, &n);
    std::vector<CK_SLOT_ID> slots(n);
    if (n == 0 || f->C_GetSlotList(CK_FALSE, slots.data(), &n) != CKR_OK) err = "no slot";
    CK_UTF8CHAR paddedLabel[32];
    // PKCS#11 labels are 32 bytes filled with blanks, without a terminating zero: 'demo' is
    // followed by 28 blanks, and a longer label is cut at 32.
    std::memset(paddedLabel, ' ', sizeof paddedLabel);
    std::memcpy(paddedLabel, label.data(), std::min(label.size(), sizeof paddedLabel));
    CK_SESSION_HANDLE s = 0;
    auto pin = [](const std::string &p) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(p.data())); };
    // From here each step runs only while err is empty, so a failure still reaches the logout,
    // finalise and unload at the end.
    if (err.empty() && f->C_InitToken(slots.back(), pin(soPin), soPin.size(), paddedLabel) != CKR_OK)
        err = "C_InitToken failed";
    // Slot ids follow the new token: find it again by label.
    CK_SLOT_ID slot = 0;
    if (err.empty()) {
        n = 0;
        f->C_GetSlotList(CK_TRUE, nullptr, &n);
        slots.assign(n, 0);
        f->C_GetSlotList(CK_TRUE, slots.data(), &n);
        bool found = false;
        for (CK_ULONG i = 0; i < n && !found; ++i) {
            CK_TOKEN_INFO info{};
            if (f->C_GetTokenInfo(slots[i], &info) == CKR_OK && !std::memcmp(info.label, paddedLabel, 32) &&
                (info.flags & CKF_TOKEN_INITIALIZED)) {
                slot = slots[i];
                found = true;
            }
        }
        if (!found) err = "new token not found";
    }
    // C_InitPIN needs a read/write session in which the security officer is logged in, which fixes
    // this order.
    if (err.empty() && (f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s) != CKR_OK ||
                        f->C_Login(s, CKU_SO, pin(soPin), soPin.size()) != CKR_OK ||
                        f->C_InitPIN(s, pin(userPin), userPin.size()) != CKR_OK))
        err = "setting the user PIN failed";
    if (s) {
        f->C_Logout(s);
        f->C_CloseSession(s);
    }
    f->C_Finalize(nullptr);
    dlclose(h);
    return err;
}

}  // namespace

std::string DemoToken_Create(DemoToken &token, const std::string &dir, const std::string &label) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (dir.empty()) {
        std::string tmpl = (fs::temp_directory_path(ec) / "reviv-demo-XXXXXX").string();
        // mkdtemp replaces the X's inside the string itself, so tmpl then holds the real name.
        if (!mkdtemp(tmpl.data())) return "cannot make a temporary directory";
        token.dir = tmpl;
    } else {
        fs::create_directories(dir, ec);
        // An absolute path, so the configuration keeps pointing at the tokens whatever the working
        // directory.
        token.dir = fs::absolute(dir, ec).string();
        token.keep = true;
    }
    fs::create_directories(token.dir + "/tokens", ec);
    if (ec) return "cannot make " + token.dir + "/tokens";
    const std::string conf = token.dir + "/softhsm2.conf";
    {
        std::ofstream out(conf);
        out << "directories.tokendir = " << token.dir << "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n";
        if (!out) return "cannot write " + conf;
    }
    // SoftHSM2 reads this variable when it is initialised, so it has to be set before InitToken.
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    token.userPin = RandomDigits(8);
    // The security officer's PIN is a temporary that token does not keep; only the user PIN
    // outlives the call.
    return InitToken(token.module, label, RandomDigits(8), token.userPin);
}

void DemoToken_Finish(const DemoToken &token) {
    if (token.dir.empty()) return;
    if (token.keep) {
        const std::string path = token.dir + "/user-pin";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            const std::string line = token.userPin + "\n";
            (void)!write(fd, line.data(), line.size());
            close(fd);
        }
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(token.dir, ec);
}
