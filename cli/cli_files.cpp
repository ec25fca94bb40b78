/*
 * Moves whole files and standard streams in and out of byte vectors, and passes hexadecimal text
 * on to platform/hex.h. PEM decoding starts from the plain file read and replaces the same vector
 * with the decoded block. Failures come back as false, and printing a message is left to the
 * caller.
 */
#include "cli_files.h"

#include "platform/hex.h"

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
    // The marker may stand anywhere, so text before it is allowed. sizeof begin - 1 drops the NUL,
    // leaving 10 characters to match.
    if (std::search(der.begin(), der.end(), begin, begin + sizeof begin - 1) == der.end()) return true;
    // The BIO reads der's memory in place, so der must stay unchanged until PEM_read_bio has
    // filled its own buffer.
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
    // Closing flushes the buffer, so a late write error still counts.
    out.close();
    return !out.fail();
}

std::string HexOf(const unsigned char *data, size_t size) { return HSM_HexString({data, size}); }

bool ParseHex(const std::string &text, Bytes &out) { return HSM_HexParse(text, out); }
