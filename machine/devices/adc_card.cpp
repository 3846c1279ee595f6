/*
 * Two forms of the A/D card behind the same ports. In AdcCard, a write to the channel port picks
 * the input and, like one to the start port, clears the strobe count; enough writes to the convert
 * port then take one sample, which the high and low ports return until the next conversion.
 * AdcPassThrough hands each access to the host's ports and remembers just the input and high byte,
 * for its log.
 */
#include "machine/devices/adc_card.h"

namespace machine {

AdcCard::AdcCard(DeviceClock& clock, std::uint16_t base, std::unique_ptr<AdcSource> source,
                 std::unique_ptr<ConversionLog> log)
    : clock_(clock), base_(base), source_(std::move(source)), log_(std::move(log)) {}

std::uint8_t AdcCard::in(std::uint16_t port) {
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
            // Tested for equality, so the strobe after the converting one does not sample again; a
            // new conversion starts with a write to the channel or start port.
            if (++strobes_ == convertStrobes) {
                latched_ = source_->sample(input_, clock_.now());
                const std::string note = source_->takeNote();
                if (log_) {
                    if (!note.empty()) {
                        log_->note(note);
                    }
                    log_->record(input_, latched_);
                }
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
                               std::unique_ptr<HostPorts> host, std::unique_ptr<ConversionLog> log)
    : clock_(clock), base_(base), host_(std::move(host)), log_(std::move(log)) {}

std::uint8_t AdcPassThrough::in(std::uint16_t port) {
    clock_.settle();
    const std::uint8_t v = host_->in(port);
    const auto reg = static_cast<std::uint16_t>(port - base_);
    if (reg == adc::highPort) {
        high_ = v;
    }
    // The record joins this byte to the high byte read last: 0x0A, then 0x3C here, logs 0x0A3C. A
    // program that reads the low port first is logged with the earlier high byte.
    if (reg == adc::lowPort && log_) {
        log_->record(input_, static_cast<std::uint16_t>(high_ << 8 | v));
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
    host_->release();
    if (log_) {
        log_->close();
    }
}

}  // namespace machine
