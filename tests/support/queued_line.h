// A test's serial line with real rings, as every line has: the bytes its far end has sent wait
// in the received ring until the UART takes them, and what the UART sends is taken off the send
// ring as it arrives (unless the far end holds it back). A test's fake line adds its modem lines.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "machine/boundary/serial_line.h"

namespace testing_support {

class QueuedLine : public machine::SerialLine {
  public:
    QueuedLine() { up_ = true; }

    // The far end sends bytes, at machine time at.
    void arrive(std::initializer_list<std::uint8_t> bytes, std::int64_t at = 0) {
        for (std::uint8_t b : bytes) received().put(&b, 1, at);
    }
    void arrive(std::string_view bytes, std::int64_t at = 0) {
        received().put(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), at);
    }
    // How many of them wait on the line.
    std::size_t incoming() const { return received().waiting(); }

    // The far end takes no more (its bytes wait in the send ring until it does), or takes them
    // again; whether it is still sending bytes it took.
    void setRoom(bool room) {
        held_ = !room;
        if (room) drain();
    }
    void setStillSending(bool on) { onWire_ = on; }
    // Whether the far end is there at all.
    void setFarEnd(bool there) { up_ = there; }

    std::vector<std::uint8_t> sent;

  protected:
    void queued(std::int64_t) override {
        if (!held_) drain();
    }

  private:
    void drain() {
        std::uint8_t b = 0;
        std::size_t left = 0;
        while (toSend().take(b, left)) sent.push_back(b);
    }
};

}  // namespace testing_support
