// The SoftHSM2 fixture on Windows: SoftHSM2 built for Windows, its
// softhsm2-util.exe started with CreateProcess, the token directory and the
// configuration under the user's temporary folder with Windows paths.
#include "softhsm_fixture.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace softhsm {

namespace {

// A path of the build machine as Wine shows it: drive Z: is the root.
std::string WindowsPath(const char *unixPath) {
    // With the Z: prefix, /opt/x/y.dll becomes Z:\opt\x\y.dll.
    std::string path = std::string("Z:") + unixPath;
    for (char &c : path)
        if (c == '/') c = '\\';
    return path;
}

const std::string kModulePath = WindowsPath(SOFTHSM2_WIN_MODULE);
const std::string kUtilPath = WindowsPath(SOFTHSM2_WIN_UTIL);

// One argument of a command line, quoted as the C runtime splits it again.
std::string Quoted(const std::string &arg) {
    // An argument with no blank, tab or quote goes through unchanged, backslashes included; an
    // empty one still needs its pair of quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows what they mean. Before a quote
        // they are doubled and one more escapes the quote, so one backslash and a quote become
        // three backslashes and a quote; before anything else they stay as they were.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

// Windows and the C runtime each keep a copy of the environment: child processes inherit the
// first, while std::getenv reads the second. Setting just one would let softhsm2-util and code in
// this process see different configurations.
void SetConf(const char *value) {
    SetEnvironmentVariableA("SOFTHSM2_CONF", value);
    _putenv_s("SOFTHSM2_CONF", value ? value : "");
}

}  // namespace

// Points into kModulePath, which must stay defined above it: globals of one source file are
// initialised in order of definition.
const char *const kModule = kModulePath.c_str();

CommandResult run_command(const std::vector<std::string> &argv) {
    CommandResult r;
    if (argv.empty()) return r;
    std::string line;
    for (const std::string &a : argv) line += (line.empty() ? "" : " ") + Quoted(a);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return r;
    // Both ends were created inheritable; the child needs just the write end, so the read end is
    // taken back out.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi = {};
    BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The parent's copy must be closed before reading. While it is open the pipe never reports its
    // end, and the read loop would hang after the child exits.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        r.output = "cannot run " + argv[0];
        return r;
    }
    // The output is drained before the wait: a child that fills the pipe blocks until someone
    // reads it, so waiting first could deadlock.
    char buf[4096];
    DWORD n;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) r.output.append(buf, n);
    CloseHandle(readEnd);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) r.status = static_cast<int>(code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return r;
}

bool available() { return GetFileAttributesA(kUtilPath.c_str()) != INVALID_FILE_ATTRIBUTES; }

Token::Token(bool initialise) {
    char tmp[MAX_PATH];
    DWORD length = GetTempPathA(sizeof tmp, tmp);
    // When the buffer is too small, GetTempPathA returns the size it needs, hence the test against
    // the buffer size as well as zero.
    if (length == 0 || length >= sizeof tmp) throw std::runtime_error("no temporary folder");
    // CreateDirectoryA fails on an existing name, so success means the directory is new and
    // belongs to this object. A name left by an earlier process with the same id moves on to the
    // next number; other errors throw at once.
    for (unsigned attempt = 0; dir_.empty(); ++attempt) {
        std::string dir = std::string(tmp) + "reviv-softhsm-" + std::to_string(GetCurrentProcessId()) + "-" +
                          std::to_string(attempt);
        if (CreateDirectoryA(dir.c_str(), nullptr))
            dir_ = dir;
        else if (GetLastError() != ERROR_ALREADY_EXISTS || attempt > 100)
            throw std::runtime_error("cannot create " + dir);
    }
    conf_ = dir_ + "\\softhsm2.conf";
    if (!CreateDirectoryA((dir_ + "\\tokens").c_str(), nullptr)) {
        cleanup();
        throw std::runtime_error("cannot create the token folder in " + dir_);
    }
    {
        // The block closes the stream, so the file is complete before softhsm2-util reads it.
        std::ofstream out(conf_);
        out << "directories.tokendir = " << dir_ << "\\tokens\n"
            << "objectstore.backend = file\n"
            << "log.level = ERROR\n";
    }
    // Must be read before SetConf overwrites it; the string keeps a copy, as the pointer from
    // getenv may not outlive the change.
    if (const char *old = std::getenv("SOFTHSM2_CONF")) saved_conf_ = old;
    SetConf(conf_.c_str());
    try {
        if (initialise) add_token(kLabel, kPin, kSoPin);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the directory and the environment
        // are undone here.
        cleanup();
        throw;
    }
}

void Token::add_token(const char *label, const char *pin, const char *so_pin) {
    auto r = run_command(
        {kUtilPath, "--module", kModule, "--init-token", "--free", "--label", label, "--pin", pin, "--so-pin", so_pin});
    if (r.status != 0) throw std::runtime_error("softhsm2-util --init-token failed: " + r.output);
}

Token::~Token() { cleanup(); }

void Token::cleanup() {
    // An empty dir_ means there is nothing left to undo, so a second call has no effect.
    if (dir_.empty()) return;
    SetConf(saved_conf_ ? saved_conf_->c_str() : nullptr);
    // The error_code overload keeps a failed removal, such as a file still held open, from
    // throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
}

CommandResult Token::pkcs11_tool(const std::vector<std::string> &, const char *) const {
    return {-1, "pkcs11-tool is not built for Windows"};
}

void SoftHsmTest::SetUp() {
    if (!available()) GTEST_SKIP() << "softhsm2-util.exe is not built";
    token_.emplace();
}

}  // namespace softhsm
