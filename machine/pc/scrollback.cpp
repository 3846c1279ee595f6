#include "machine/pc/scrollback.h"

#include <cstring>

namespace machine {

void Scrollback::keep(const std::uint8_t* row) {
    if (capacity_ == 0) return;
    if (held() < capacity_) {
        // The whole ring at the first row that goes: no copying of what is kept as it grows.
        if (rows_.empty()) rows_.reserve(capacity_ * text::bytesPerRow);
        rows_.insert(rows_.end(), row, row + text::bytesPerRow);
    } else {
        std::memcpy(rows_.data() + static_cast<std::size_t>(total_ % capacity_) * text::bytesPerRow,
                    row, text::bytesPerRow);
    }
    ++total_;
}

}  // namespace machine
