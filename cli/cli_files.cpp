#include "cli_files.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

bool ReadFile(const std::string &path, Bytes &data) {
    if (path == "-") {
        data.assign(std::istreambuf_iterator<char>(std::cin), {});
        return !std::cin.bad();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

bool ReadDerOrPem(const std::string &path, Bytes &der) {
    if (!ReadFile(path, der)) return false;
    static const char begin[] = "-----BEGIN";
    if (std::search(der.begin(), der.end(), begin, begin + sizeof begin - 1) == der.end()) return true;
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
    return ok;
}

bool WriteFile(const std::string &path, const unsigned char *data, size_t size) {
    if (path == "-") return std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    out.close();
    return !out.fail();
}

std::string HexOf(const unsigned char *data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

bool ParseHex(const std::string &text, Bytes &out) {
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ':' && !out.empty()) {
            ++i;
            continue;
        }
        if (i + 1 >= text.size() || digit(text[i]) < 0 || digit(text[i + 1]) < 0) return false;
        out.push_back(static_cast<unsigned char>(digit(text[i]) << 4 | digit(text[i + 1])));
        i += 2;
    }
    return !out.empty();
}
