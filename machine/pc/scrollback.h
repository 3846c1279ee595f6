// The rows a scroll of the whole text page moves off its top, kept on the host as a monitor's
// scrollback would keep them: characters and attributes, the newest last, up to a limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/boundary/text_page.h"

namespace machine {

class Scrollback {
  public:
    static constexpr std::size_t defaultRows = 10'000;

    // capacity 0 keeps nothing.
    explicit Scrollback(std::size_t capacity) : capacity_(capacity) {}

    // The page's top row, about to go: its 80 cells (160 bytes) kept as the newest row.
    void keep(const std::uint8_t* row);
    // Rows are numbered from the first ever kept: [first(), total()) are held now.
    std::uint64_t total() const { return total_; }
    std::uint64_t first() const { return total_ - held(); }
    std::size_t held() const { return static_cast<std::size_t>(rows_.size() / text::bytesPerRow); }
    std::size_t capacity() const { return capacity_; }
    // Row n's 160 bytes; n in [first(), total()).
    const std::uint8_t* row(std::uint64_t n) const {
        return rows_.data() + static_cast<std::size_t>(n % capacity_) * text::bytesPerRow;
    }

  private:
    std::size_t capacity_;
    std::uint64_t total_ = 0;
    // Filled as rows come until it holds capacity_ of them, then a ring: row n at n % capacity_.
    std::vector<std::uint8_t> rows_;
};

}  // namespace machine
