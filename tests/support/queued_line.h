// The receiving side of a test's serial line: the bytes its far end has sent, in a queue. A
// test's fake line adds its sending side and modem lines.
#pragma once

#include <cstdint>
#include <deque>

#include "machine/boundary/serial_line.h"

namespace testing_support {

class QueuedLine : public machine::SerialLine {
  public:
    bool hasByte() const override { return !incoming.empty(); }
    std::uint8_t nextByte() const override { return incoming.front(); }
    std::int64_t nextByteSince() const override { return 0; }
    void takeByte() override { incoming.pop_front(); }
    bool takeNextByte(std::uint8_t& byte) override {
        if (incoming.empty()) return false;
        byte = incoming.front();
        incoming.pop_front();
        return true;
    }

    std::deque<std::uint8_t> incoming;
};

}  // namespace testing_support
