// Files and hexadecimal text of the tool.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// The largest input the library takes in one value: no certificate, key or
// block to sign comes near it.
constexpr size_t kInputLimit = 64 * 1024;

// Reads a regular file or a pipe ("-" is standard input, which may also be a
// terminal) in pieces, handing each to take in order. false with the reason in
// error when the input is of another kind (a directory, a device), cannot be
// read, or take refuses a piece.
bool ReadPieces(const std::string &path, const std::function<bool(const unsigned char *, size_t)> &take,
                std::string &error);
// The whole input, when it holds at most limit bytes.
bool ReadFile(const std::string &path, Bytes &data, std::string &error, size_t limit = kInputLimit);
// The DER of a file that is DER, or of the first PEM block in it; at most limit octets of DER.
bool ReadDerOrPem(const std::string &path, Bytes &der, std::string &error, size_t limit = kInputLimit);
// Writes the bytes, replacing the file ("-" is standard output).
bool WriteFile(const std::string &path, const unsigned char *data, size_t size);
// Lower-case hexadecimal, two digits per byte.
std::string HexOf(const unsigned char *data, size_t size);
// Pairs of hexadecimal digits (either case, ':' between pairs allowed).
bool ParseHex(const std::string &text, Bytes &out);
