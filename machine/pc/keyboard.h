// The BIOS keyboard buffer: 16 slots of 16-bit key codes, of which 15 can be full at once, as
// on the PC; a key that does not fit is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace machine {

class KeyboardBuffer {
  public:
    static constexpr int capacity = 15;
    bool push(std::uint16_t code) {
        int next = (tail_ + 1) % slots;
        if (next == head_) return false;
        buf_[tail_] = code;
        tail_ = next;
        return true;
    }
    bool empty() const { return head_ == tail_; }
    int size() const { return (tail_ - head_ + slots) % slots; }
    std::optional<std::uint16_t> peek() const {
        if (empty()) return std::nullopt;
        return buf_[head_];
    }
    std::optional<std::uint16_t> pop() {
        if (empty()) return std::nullopt;
        std::uint16_t c = buf_[head_];
        head_ = (head_ + 1) % slots;
        return c;
    }
    void clear() { head_ = tail_ = 0; }

  private:
    static constexpr int slots = capacity + 1;
    std::array<std::uint16_t, slots> buf_{};
    int head_ = 0, tail_ = 0;
};

}  // namespace machine
