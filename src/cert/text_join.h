// A literal followed by a text built on the spot ("?" + std::to_string(i)).
// Inlined at -O3, GCC 12 warns -Wrestrict inside libstdc++ for some uses of
// operator+(const char *, std::string &&), a known false positive of that
// compiler: the joins it flags go through here, where it is silenced.
#pragma once

#include <string>
#include <utility>

inline std::string ASN_Join(const char *head, std::string &&tail) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    return head + std::move(tail);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}
