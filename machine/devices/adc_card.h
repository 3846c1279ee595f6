// The 16-input, 12-bit A/D card on the port bus, at the base its jumpers set (--adc-base).
//   base+0  write  channel: the multiplexer decodes the low four bits, so 16 … 255 select
//                  input (channel mod 16), as a 16-way multiplexer wired to D0-D3 does
//   base+1  write  start: the strobe counter goes back to zero (so does a write to base+0)
//   base+2  write  settle strobe; counted by nothing, the sample-and-hold just follows the input
//   base+3  write  convert strobe: the ninth since the last start latches the selected input's
//                  count at that moment of machine time; further strobes change nothing
//   base+4  read   high byte of the latched count   base+5  read   its low byte
// The write-only registers read FFh, as the bus floats; writes to base+4 and base+5 do nothing.
// Until the first conversion the latch holds 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "machine/boundary/device_clock.h"
#include "machine/boundary/display.h"
#include "machine/boundary/signal_source.h"
#include "machine/devices/port_device.h"

namespace machine {

// The card's registers, as offsets from its base, and the multiplexer's bits.
namespace adc {
enum : std::uint16_t {
    channelPort = 0,
    startPort = 1,
    settlePort = 2,
    convertPort = 3,
    highPort = 4,
    lowPort = 5,
    portCount = 6,
};
inline constexpr std::uint8_t channelBits = 0x0F;
}  // namespace adc

// Watches the ports nobody answers for the card's cycle at another address (a round of convert
// strobes on one port, then the reads of the two after it) and tells the user once, while the
// program looks there: "the program reads the card at 300h; it is at 278h (--adc-base)". The
// note goes when the program reaches the card.
class MisplacedCardHint : public PortDevice {
  public:
    MisplacedCardHint(std::uint16_t base, HostNotes* notes) : base_(base), notes_(notes) {}
    std::uint8_t in(std::uint16_t port) override;
    void out(std::uint16_t port, std::uint8_t value) override;
    // The card saw the program's cycle.
    void cardReached() {
        if (shown_) {
            shown_ = false;
            notes_->post("adc card", "");
        }
    }
    // The note, for an address the program uses.
    static std::string text(std::uint16_t programBase, std::uint16_t cardBase);

  private:
    std::uint16_t base_;
    HostNotes* notes_;
    std::uint16_t strobed_ = 0;  // the port written last, and how often in a row
    int strobes_ = 0;
    int reads_ = 0;  // of strobed_ + 1, strobed_ + 2 since
    bool told_ = false, shown_ = false;
};

class AdcCard : public PortDevice, public Device {
  public:
    std::string deviceName() const override { return "the A/D card"; }
    static constexpr int convertStrobes = 9;

    // notes (may be nullptr) hears what of the source is away and where the program looks for
    // the card when it is not at base.
    AdcCard(DeviceClock& clock, std::uint16_t base, std::unique_ptr<AdcSource> source,
            std::unique_ptr<ConversionLog> log, HostNotes* notes = nullptr);
    std::uint8_t in(std::uint16_t port) override;
    void out(std::uint16_t port, std::uint8_t value) override;
    void shutdown() override;
    std::string logFailure() override { return log_ ? log_->failure() : std::string(); }
    std::vector<std::string> endNotes() override { return source_->endNotes(); }
    // For the bus's empty slots (PortBus::setEmptySlotWatcher).
    PortDevice& misplacedHint() { return hint_; }

  private:
    DeviceClock& clock_;
    std::uint16_t base_;
    std::unique_ptr<AdcSource> source_;
    std::unique_ptr<ConversionLog> log_;
    HostNotes* notes_;
    MisplacedCardHint hint_;
    int input_ = 0;
    int strobes_ = 0;
    std::uint16_t latched_ = 0;
};

// --adc=ioport: the card is real. Every access to the six ports goes to the host's ports in the
// program's order, each after the pauses the program counted before it have really passed. The
// probe logs each sample as its low byte is read.
class AdcPassThrough : public PortDevice, public Device {
  public:
    std::string deviceName() const override { return "the A/D card"; }
    AdcPassThrough(DeviceClock& clock, std::uint16_t base, std::unique_ptr<HostPorts> host,
                   std::unique_ptr<ConversionLog> log, HostNotes* notes = nullptr);
    std::uint8_t in(std::uint16_t port) override;
    void out(std::uint16_t port, std::uint8_t value) override;
    void shutdown() override;
    std::string logFailure() override { return log_ ? log_->failure() : std::string(); }
    PortDevice& misplacedHint() { return hint_; }

  private:
    DeviceClock& clock_;
    std::uint16_t base_;
    std::unique_ptr<HostPorts> host_;
    std::unique_ptr<ConversionLog> log_;
    MisplacedCardHint hint_;
    int input_ = 0;
    std::uint8_t high_ = 0;
};

}  // namespace machine
