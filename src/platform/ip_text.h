// Text of an IP address as inet_ntop writes it, formatted here so that every
// platform gives the same text.
#pragma once

#include <span>
#include <string>

// Dotted quad for 4 bytes; for 16, lower-case groups with the longest run of
// two or more zero groups (the first of equal runs) as "::", and an IPv4
// tail for IPv4-compatible and IPv4-mapped addresses. Empty for other sizes.
std::string PLT_IpText(std::span<const unsigned char> address);
