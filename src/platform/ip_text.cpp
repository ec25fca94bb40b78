/*
 * Formats 4 or 16 address bytes as text, chosen by size. The IPv6 path joins the bytes into eight
 * words, finds the longest zero run, writes the groups around it and leaves an embedded IPv4 tail
 * to Ipv4Text.
 */
#include "platform/ip_text.h"

#include <cstdio>

namespace {

std::string Ipv4Text(const unsigned char *a) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return text;
}

std::string Ipv6Text(const unsigned char *a) {
    unsigned words[8];
    for (int i = 0; i < 8; ++i) words[i] = unsigned(a[2 * i]) << 8 | a[2 * i + 1];
    int bestBase = -1, bestLength = 0;
    for (int i = 0; i < 8;) {
        if (words[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && words[j] == 0) ++j;
        if (j - i > bestLength) {
            bestBase = i;
            bestLength = j - i;
        }
        i = j;
    }
    // A lone zero group is written as 0, not shortened.
    if (bestLength < 2) bestBase = -1;

    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (bestBase >= 0 && i >= bestBase && i < bestBase + bestLength) {
            // Only the first colon of "::"; the separator of the next group is the second.
            if (i == bestBase) text += ':';
            continue;
        }
        if (i != 0) text += ':';
        // ::a.b.c.d and ::ffff:a.b.c.d
        if (i == 6 && bestBase == 0 && (bestLength == 6 || (bestLength == 5 && words[5] == 0xffff))) {
            text += Ipv4Text(a + 12);
            return text;
        }
        char group[8];
        std::snprintf(group, sizeof group, "%x", words[i]);
        text += group;
    }
    // No group follows a run that reaches the end, so its second colon comes from here, as in
    // "fe80::".
    if (bestBase >= 0 && bestBase + bestLength == 8) text += ':';
    return text;
}

}  // namespace

std::string PLT_IpText(std::span<const unsigned char> address) {
    if (address.size() == 4) return Ipv4Text(address.data());
    if (address.size() == 16) return Ipv6Text(address.data());
    return {};
}
