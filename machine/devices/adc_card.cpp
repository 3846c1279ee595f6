/*
 * AdcCard answers the program's port accesses from a signal source, while AdcPassThrough hands
 * them to a real card's ports and logs what the program reads. In AdcCard, writes choose the input
 * and count strobes, the strobe that completes the count latches a sample, and reads return the
 * halves of that latch. MisplacedCardHint looks for the same run of strobes and reads at another
 * address and posts a note with the base it implies; both cards tell it when the program has
 * reached them.
 */
#include "machine/devices/adc_card.h"

#include <cstdio>

namespace machine {

std::string MisplacedCardHint::text(std::uint16_t programBase, std::uint16_t cardBase) {
    char t[96];
    std::snprintf(t, sizeof t, "the program reads the card at %Xh; it is at %Xh (--adc-base)",
                  unsigned{programBase}, unsigned{cardBase});
    return t;
}

void MisplacedCardHint::out(std::uint16_t port, std::uint8_t) {
    // Only an unbroken run of writes to one port counts as strobes, and a write to any port starts
    // the pair of reads over.
    if (port == strobed_) {
        ++strobes_;
    } else {
        strobed_ = port;
        strobes_ = 1;
    }
    reads_ = 0;
}

std::uint8_t MisplacedCardHint::in(std::uint16_t port) {
    // The convert strobe is base + 3; the count is read from base + 4 and base + 5.
    const std::uint16_t want = static_cast<std::uint16_t>(strobed_ + 1 + reads_);
    // Strobes at 303h, then reads of 304h and 305h, give base 300h. A strobed port below
    // convertPort is turned down, as the subtraction below would wrap.
    if (strobes_ < AdcCard::convertStrobes || port != want || strobed_ < adc::convertPort) {
        reads_ = 0;
        return 0xFF;
    }
    if (++reads_ == 2 && !told_ && notes_ != nullptr) {
        const auto programBase = static_cast<std::uint16_t>(strobed_ - adc::convertPort);
        told_ = shown_ = true;
        notes_->post("adc card", text(programBase, base_));
    }
    return 0xFF;
}

AdcCard::AdcCard(DeviceClock& clock, std::uint16_t base, std::unique_ptr<AdcSource> source,
                 std::unique_ptr<ConversionLog> log, HostNotes* notes)
    : clock_(clock),
      base_(base),
      source_(std::move(source)),
      log_(std::move(log)),
      notes_(notes),
      hint_(base, notes) {}

std::uint8_t AdcCard::in(std::uint16_t port) {
    // A port below base_ wraps to a large offset and so lands in the default case.
    switch (static_cast<std::uint16_t>(port - base_)) {
        case adc::highPort:
            return static_cast<std::uint8_t>(latched_ >> 8);
        case adc::lowPort:
            return static_cast<std::uint8_t>(latched_);
        default:
            return 0xFF;
    }
}

void AdcCard::out(std::uint16_t port, std::uint8_t value) {
    switch (static_cast<std::uint16_t>(port - base_)) {
        case adc::channelPort:
            input_ = value & adc::channelBits;
            strobes_ = 0;
            break;
        case adc::startPort:
            strobes_ = 0;
            break;
        case adc::convertPort:
            // Equality makes one conversion per count: further strobes leave the latch alone until
            // a write to the channel or start port sets the count back to zero.
            if (++strobes_ == convertStrobes) {
                latched_ = source_->sample(input_, clock_.now());
                // A change of the source comes with a note: what is away is asked then.
                const std::string note = source_->takeNote();
                if (!note.empty()) {
                    if (log_) {
                        log_->note(note);
                    }
                    if (notes_ != nullptr) {
                        notes_->post("adc", source_->awayText());
                    }
                }
                if (log_) {
                    log_->record(input_, latched_, !source_->away(input_));
                }
                hint_.cardReached();
            }
            break;
        default:
            break;
    }
}

void AdcCard::shutdown() {
    if (log_) {
        log_->close();
    }
}

AdcPassThrough::AdcPassThrough(DeviceClock& clock, std::uint16_t base,
                               std::unique_ptr<HostPorts> host, std::unique_ptr<ConversionLog> log,
                               HostNotes* notes)
    : clock_(clock),
      base_(base),
      host_(std::move(host)),
      log_(std::move(log)),
      hint_(base, notes) {}

std::uint8_t AdcPassThrough::in(std::uint16_t port) {
    clock_.settle();
    const std::uint8_t v = host_->in(port);
    const auto reg = static_cast<std::uint16_t>(port - base_);
    if (reg == adc::highPort) {
        high_ = v;
    }
    // The low byte completes a record with the high byte read last, so the log relies on the
    // program reading the high byte first.
    if (reg == adc::lowPort) {
        if (log_) {
            log_->record(input_, static_cast<std::uint16_t>(high_ << 8 | v), true);
        }
        hint_.cardReached();
    }
    return v;
}

void AdcPassThrough::out(std::uint16_t port, std::uint8_t value) {
    clock_.settle();
    if (port == base_ + adc::channelPort) {
        input_ = value & adc::channelBits;
    }
    host_->out(port, value);
}

void AdcPassThrough::shutdown() {
    // The ports go back before the log closes, and host_ must not be used afterwards.
    host_->release();
    if (log_) {
        log_->close();
    }
}

}  // namespace machine
