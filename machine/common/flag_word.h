// Flags that one look must read together, kept in one word that every writer stores whole: a
// load of the word just after a store to one byte of it would wait for that store to drain,
// where a store of the whole word hands its value straight on to the load.
#pragma once

#include <cstdint>

namespace machine {

class FlagWord {
  public:
    void set(std::uint32_t flag, bool on) {
        bits_ = (bits_ & ~flag) | (flag & (0u - static_cast<std::uint32_t>(on)));
    }
    bool test(std::uint32_t flag) const { return (bits_ & flag) != 0; }
    std::uint32_t bits() const { return bits_; }

  private:
    std::uint32_t bits_ = 0;
};

// One flag of such a word, for the part that keeps it.
struct FlagBit {
    FlagWord* word;
    std::uint32_t flag;
    void set(bool on) const { word->set(flag, on); }
};

}  // namespace machine
