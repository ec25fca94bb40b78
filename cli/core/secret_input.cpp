/*
 * Reads one secret line, from a descriptor or through the library's prompt, into an NpkiSecret.
 * Both ways fill a buffer of fixed size, shrink it to the text and move it to the caller, so line
 * gets a new value only on success.
 */
#include "secret_input.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "api/reviv_private.h"

namespace {

constexpr size_t kLineLimit = 1024;

}  // namespace

bool NPKI_ReadSecretLine(int fd, NpkiSecret &line) {
    NpkiSecret buffer;
    buffer.Allocate(kLineLimit);
    size_t n = 0;
    bool newline = false;
    for (;;) {
        unsigned char c;
        const ssize_t r = read(fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r != 1) break;
        if (c == '\n') {
            newline = true;
            break;
        }
        if (n >= kLineLimit) return false;
        buffer.data()[n++] = c;
    }
    if (n > 0 && buffer.data()[n - 1] == '\r') --n;
    // An empty line that ends in a newline is accepted as an empty secret; only end of input with
    // nothing before it fails.
    if (!newline && n == 0) return false;
    buffer.Shrink(n);
    line = std::move(buffer);
    return true;
}

bool NPKI_ReadSecret(bool fromStdin, const char *prompt, const char *option, NpkiSecret &line, std::string &error) {
    line.Clear();
    if (fromStdin) {
        if (NPKI_ReadSecretLine(STDIN_FILENO, line)) return true;
        error = "no line on standard input";
        return false;
    }
    // Asked as the PIN is: the terminal, the desktop's pinentry, never echoed.
    NpkiSecret typed;
    // The extra byte is room for the terminating NUL, which strlen looks for below.
    typed.Allocate(kLineLimit + 1);
    const int rc = REVIV_AskSecret("reviv", prompt, reinterpret_cast<char *>(typed.data()), typed.size());
    if (rc != 0) {
        error = rc == 1 ? std::string("cancelled") : std::string("no terminal to ask on: use ") + option;
        return false;
    }
    typed.Shrink(std::strlen(reinterpret_cast<const char *>(typed.data())));
    line = std::move(typed);
    return true;
}
