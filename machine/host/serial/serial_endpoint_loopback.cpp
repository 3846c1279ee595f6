#include <cstdint>
#include <deque>
#include <memory>

#include "machine/host/serial/serial_endpoint_base.h"

namespace machine::endpoint {

namespace {

// A loopback plug: what is sent comes back, through a wire that holds a few bytes, each at the
// end of its frame. The wire lives on the processor's side alone: no I/O thread is involved.
class LoopbackLine : public LineEndpoint {
  public:
    LoopbackLine() { up_ = true; }
    bool canSend() const override { return wire_.size() < 16; }
    bool send(std::uint8_t byte, std::int64_t frameEnd) override {
        wire_.push_back(byte);
        arrivals_.push_back(frameEnd);
        return true;
    }
    bool sending() const override { return false; }
    bool hasByte() const override { return !wire_.empty(); }
    std::uint8_t nextByte() const override { return wire_.front(); }
    std::int64_t nextByteSince() const override { return arrivals_.front(); }
    void takeByte() override {
        wire_.pop_front();
        arrivals_.pop_front();
    }
    bool takeNextByte(std::uint8_t& byte) override {
        if (wire_.empty()) return false;
        byte = wire_.front();
        takeByte();
        return true;
    }
    void prepare(std::vector<pollfd>&, std::int64_t, std::int64_t&) override {}
    void handle(const std::vector<pollfd>&, std::int64_t, std::int64_t) override {}
    void close() override {}

  private:
    std::deque<std::uint8_t> wire_;
    std::deque<std::int64_t> arrivals_;
};

}  // namespace

std::unique_ptr<LineEndpoint> loopbackLine() {
    return std::make_unique<LoopbackLine>();
}

}  // namespace machine::endpoint
