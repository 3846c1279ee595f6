#include <cstdint>
#include <deque>
#include <memory>

#include "machine/host/serial/host_line.h"

namespace machine::endpoint {

namespace {

// A loopback plug: what is sent comes back, through a wire that holds a few bytes, each at the
// end of its frame. The plug is its own far end on the processor's side (no I/O thread is
// involved): a byte sent leaves the send ring at once for the wire, and the wire hands the
// received ring one byte at a time, the next as soon as the UART has taken the last, each stamped
// with the time its own frame ends, so a paced receiver lets each in exactly when it has arrived.
// A full wire holds the transmitter, as the far end of a line that is not read does.
class LoopbackLine : public LineEndpoint {
  public:
    LoopbackLine() { up_ = true; }
    void bytesTaken(std::size_t left) override {
        if (left == 0) deliver();
    }
    bool served() const override { return false; }
    void close() override {}

    // The bytes the wire holds, the one handed to the received ring included.
    static constexpr std::size_t wireBytes = 16;

  protected:
    void queued(std::int64_t frameEnd) override {
        std::uint8_t byte = 0;
        std::size_t left = 0;
        while (toSend().take(byte, left)) wire_.push_back({byte, frameEnd});
        deliver();
    }

  private:
    void deliver() {
        if (received().waiting() == 0 && !wire_.empty()) {
            received().put(&wire_.front().byte, 1, wire_.front().arrives);
            wire_.pop_front();
        }
        held_ = wire_.size() + received().waiting() >= wireBytes;
    }

    struct OnWire {
        std::uint8_t byte;
        std::int64_t arrives;
    };
    std::deque<OnWire> wire_;
};

}  // namespace

std::unique_ptr<LineEndpoint> loopbackLine() {
    return std::make_unique<LoopbackLine>();
}

}  // namespace machine::endpoint
