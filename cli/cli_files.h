// Files and hexadecimal text of the tool.
#pragma once

#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Whole file ("-" is standard input); false when it cannot be read.
bool ReadFile(const std::string &path, Bytes &data);
// The DER of a file that is DER, or of the first PEM block in it.
bool ReadDerOrPem(const std::string &path, Bytes &der);
// Writes the bytes, replacing the file ("-" is standard output).
bool WriteFile(const std::string &path, const unsigned char *data, size_t size);
// Lower-case hexadecimal, two digits per byte.
std::string HexOf(const unsigned char *data, size_t size);
// Pairs of hexadecimal digits (either case, ':' between pairs allowed).
bool ParseHex(const std::string &text, Bytes &out);
