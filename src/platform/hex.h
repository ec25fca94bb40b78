// Hexadecimal text of byte strings: the one codec of the library and its tool.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// 0 to 15 for a hexadecimal digit of either case, -1 for anything else.
int HSM_HexDigit(char c);

// Two digits per byte into text, then a NUL: text has room for 2 * size + 1.
void HSM_HexEncode(std::span<const unsigned char> bytes, char *text, bool upper);
std::string HSM_HexString(std::span<const unsigned char> bytes, bool upper = false);

// "%02X" / "%02x" per byte, terminated after 2 * count characters; -1 for bad arguments.
int HSM_BinToHexUpper(const unsigned char *bytes, int count, char *text);
int HSM_BinToHexLower(const unsigned char *bytes, int count, char *text);

// The lenient reading of the certificate directory: (L + 1) / 2 bytes from L
// characters. A pair whose second character is no digit (an odd last digit
// among them) gives the first digit's value; one whose first is none repeats
// the byte before it (0 at the start). -1 for a null argument.
int HSM_HexToBin(const char *text, unsigned char *out, int *count);

// The strict reading of typed input: pairs of digits, ':' allowed anywhere
// after the first pair; false (and out empty) for anything else or for no
// digits at all.
bool HSM_HexParse(std::string_view text, std::vector<unsigned char> &out);
