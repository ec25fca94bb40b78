#include "console.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

std::string Utf8Of(const wchar_t *text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

}  // namespace

void CLI_TakeCommandLine(int &argc, char **&argv) {
    // Bytes in and out as they are: the tool writes CRLF nowhere, and reads
    // DER, signatures and secret lines from standard input.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    // The ANSI command line the C runtime made loses every character outside
    // the ANSI code page: the wide one, in UTF-8, for the rest of the tool.
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return;
    static std::vector<std::string> texts;
    static std::vector<char *> pointers;
    texts.clear();
    for (int i = 0; i < count; ++i) texts.push_back(Utf8Of(wide[i]));
    LocalFree(wide);
    pointers.clear();
    for (std::string &t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
}

bool CLI_ConsoleIsKorean() {
    // The console's output code page: 949 on a Korean system, 65001 once set to UTF-8.
    UINT cp = GetConsoleOutputCP();
    // Without a console (output to a file or a pipe from a service), the ANSI code page.
    if (cp == 0) cp = GetACP();
    return cp == 949;
}

bool CLI_ArgumentsAreEucKr() { return false; }

bool CLI_UserIsKorean() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_KOREAN; }

int CLI_OpenForReading(const char *path) {
    // The path is UTF-8, as the whole command line is.
    const int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    if (n <= 0) {
        errno = ENOENT;
        return -1;
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), n);
    return _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

bool CLI_IsStream(unsigned mode) { return (mode & _S_IFMT) == _S_IFIFO; }

void CLI_Wipe(void *data, std::size_t size) { SecureZeroMemory(data, size); }

bool CLI_ProbesDrivers() { return true; }
