// Secret bytes (parts of a private key, random values): a PX_BIN record whose
// whole block is wiped before it goes back to the buffer services, so that no
// copy stays behind in the freed heap of a long-lived host.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/wipe.h"
#include "rudoz.h"

class HSM_SecretBin {
public:
    HSM_SecretBin() = default;
    HSM_SecretBin(const HSM_SecretBin &) = delete;
    HSM_SecretBin &operator=(const HSM_SecretBin &) = delete;
    HSM_SecretBin(HSM_SecretBin &&other) noexcept
        : bin_(std::exchange(other.bin_, PX_BIN{0, nullptr})), room_(std::exchange(other.room_, 0)) {}
    HSM_SecretBin &operator=(HSM_SecretBin &&other) noexcept {
        if (this != &other) {
            Reset();
            bin_ = std::exchange(other.bin_, PX_BIN{0, nullptr});
            room_ = std::exchange(other.room_, 0);
        }
        return *this;
    }
    ~HSM_SecretBin() { Reset(); }

    // A zeroed block of room bytes (at least one), length 0. False, and
    // empty, when none was had.
    bool Allocate(std::size_t room) {
        Reset();
        if (room == 0) room = 1;
        bin_.data = static_cast<unsigned char *>(PX_calloc(1, room));
        room_ = bin_.data != nullptr ? room : 0;
        return bin_.data != nullptr;
    }
    // A copy of length bytes of data; an empty record for no byte.
    bool Copy(const void *data, int length) {
        Reset();
        if (length <= 0) return true;
        if (data == nullptr || !Allocate(static_cast<std::size_t>(length))) return false;
        std::memcpy(bin_.data, data, static_cast<std::size_t>(length));
        bin_.length = length;
        return true;
    }
    // The bytes of the block that count; at most its room.
    void SetLength(int length) { bin_.length = length; }

    const PX_BIN &get() const { return bin_; }
    unsigned char *data() const { return bin_.data; }
    int length() const { return bin_.length; }
    std::size_t room() const { return room_; }

    void Reset() {
        PLT_Wipe(bin_.data, room_);
        PX_free(bin_.data);
        bin_ = {0, nullptr};
        room_ = 0;
    }

private:
    PX_BIN bin_ = {0, nullptr};
    std::size_t room_ = 0;  // the size of the block, all of which is wiped
};
