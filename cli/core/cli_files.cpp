#include "cli_files.h"

#include "api/reviv_private.h"
#include "console.h"
#include "npki/npki_path.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

constexpr size_t kPiece = 1 << 20;

// The input open for reading, closed again unless it is standard input.
class Input {
public:
    explicit Input(const std::string &path)
        : fd_(path == "-" ? 0 : CLI_OpenForReading(path.c_str())), own_(path != "-") {}
    ~Input() {
        if (own_ && fd_ >= 0) close(fd_);
    }
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
    bool own_;
};

// Anything but a regular file, a pipe (or socket) and a terminal on standard
// input would read forever, or not at all.
bool Readable(int fd, bool standardInput, std::string &error) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (S_ISREG(st.st_mode) || CLI_IsStream(st.st_mode)) return true;
    if (standardInput && isatty(fd)) return true;
    error = S_ISDIR(st.st_mode) ? "a directory, not a regular file or a pipe" : "not a regular file or a pipe";
    return false;
}

std::string TooLarge(size_t limit) { return "larger than the " + std::to_string(limit) + " octets the library takes"; }

}  // namespace

bool ReadPieces(const std::string &path, const std::function<bool(const unsigned char *, size_t)> &take,
                std::string &error) {
    Input in(path);
    if (in.fd() < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!Readable(in.fd(), path == "-", error)) return false;
    std::vector<unsigned char> piece(kPiece);
    for (;;) {
        const ssize_t n = read(in.fd(), piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        if (!take(piece.data(), static_cast<size_t>(n))) return false;
    }
}

namespace {

// At most `most` bytes of the input; a larger one is refused as larger than
// the `takes` octets the library takes.
bool ReadUpTo(const std::string &path, Bytes &data, std::string &error, size_t most, size_t takes) {
    data.clear();
    return ReadPieces(
        path,
        [&](const unsigned char *p, size_t n) {
            if (n > most - data.size()) {
                error = TooLarge(takes);
                return false;
            }
            data.insert(data.end(), p, p + n);
            return true;
        },
        error);
}

}  // namespace

bool ReadFile(const std::string &path, Bytes &data, std::string &error, size_t limit) {
    return ReadUpTo(path, data, error, limit, limit);
}

bool ReadDerOrPem(const std::string &path, Bytes &der, std::string &error, size_t limit) {
    // Room for the PEM form of the largest DER, and text around it.
    if (!ReadUpTo(path, der, error, limit * 2 + 4096, limit)) return false;
    static const char begin[] = "-----BEGIN";
    if (std::search(der.begin(), der.end(), begin, begin + sizeof begin - 1) == der.end()) {
        if (der.size() <= limit) return true;
        error = TooLarge(limit);
        return false;
    }
    BIO *bio = BIO_new_mem_buf(der.data(), int(der.size()));
    char *name = nullptr, *header = nullptr;
    unsigned char *data = nullptr;
    long len = 0;
    const bool ok = bio && PEM_read_bio(bio, &name, &header, &data, &len) == 1;
    if (ok) der.assign(data, data + len);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    BIO_free(bio);
    if (!ok)
        error = "no readable PEM block";
    else if (der.size() > limit)
        error = TooLarge(limit);
    return ok && der.size() <= limit;
}

bool WriteFile(const std::string &path, const unsigned char *data, size_t size) {
    if (path == "-") return std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0;
    std::ofstream out(NPKI_Path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    out.close();
    return !out.fail();
}

std::string HexOf(const unsigned char *data, size_t size) {
    std::string text(2 * size + 1, '\0');
    if (REVIV_HexEncode(data, size, text.data(), text.size()) != 0) return {};
    text.pop_back();
    return text;
}

bool ParseHex(const std::string &text, Bytes &out) {
    out.assign(text.size() / 2 + 1, 0);
    size_t count = 0;
    const bool ok = text.find('\0') == std::string::npos &&
                    REVIV_HexParse(text.c_str(), out.data(), out.size(), &count) == 0;
    out.resize(ok ? count : 0);
    return ok;
}
