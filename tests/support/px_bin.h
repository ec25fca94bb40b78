// PX_BIN records in tests: the bytes one holds, and one over a vector's bytes.
#pragma once

#include <vector>

#include "rudoz.h"

namespace support {

// A copy of what b holds; nothing for a null or empty record.
inline std::vector<unsigned char> Of(const PX_BIN &b) {
    return b.data && b.length > 0 ? std::vector<unsigned char>(b.data, b.data + b.length)
                                  : std::vector<unsigned char>{};
}

// A record over b's bytes (null data when b is empty), valid while b is unchanged.
inline PX_BIN Bin(std::vector<unsigned char> &b) {
    return {static_cast<int>(b.size()), b.empty() ? nullptr : b.data()};
}

}  // namespace support
