// A caller's record with guard bytes on both sides, to see a write past it.
#pragma once

#include <cstring>

namespace support {

// What the guards and, until written, the record itself hold.
constexpr unsigned char kGuardPattern = 0xA5;

template <class T>
struct Guarded {
    unsigned char front[64];
    T value;
    unsigned char back[64];
    Guarded() { std::memset(static_cast<void *>(this), kGuardPattern, sizeof *this); }
    bool Intact() const {
        for (size_t i = 0; i < sizeof front; ++i)
            if (front[i] != kGuardPattern || back[i] != kGuardPattern) return false;
        return true;
    }
};

}  // namespace support
