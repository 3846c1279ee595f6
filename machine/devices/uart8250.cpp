#include "machine/devices/uart8250.h"

#include <algorithm>

namespace machine {

Uart8250::Uart8250(std::uint16_t base, SerialLine* line, bool paced, LineMonitor* monitor)
    : base_(base),
      line_(line),
      received_(&line->received()),
      paced_(paced),
      monitor_(monitor),
      fixedSpeed_(line->fixedSpeed()) {
    modem_ = inputs();
    settleQuick();
}

std::int64_t Uart8250::frameNs() const {
    if (!paced_) return 0;
    // Counted in half bits, since five data bits with "two" stop bits send one and a half.
    int dataBits = 5 + (lcr_ & lcrWordLength);
    int halfBits = 2 * (1 + dataBits) + ((lcr_ & lcrParity) != 0 ? 2 : 0);
    halfBits += (lcr_ & lcrLongStop) == 0 ? 2 : (dataBits == 5 ? 3 : 4);
    if (fixedSpeed_ != 0)
        return static_cast<std::int64_t>(halfBits) * 1'000'000'000 / (2 * fixedSpeed_);
    return static_cast<std::int64_t>(halfBits) * divisor() * 1'000'000'000 / (2 * clockRate);
}

ModemInputs Uart8250::inputs() const {
    if (loop()) {
        // The loop-back test wires the outputs to the inputs inside the chip.
        return {(mcr_ & mcrRts) != 0, (mcr_ & mcrDtr) != 0, (mcr_ & mcrOut1) != 0,
                (mcr_ & mcrOut2) != 0};
    }
    return line_->modem();
}

// Delta bits gather until the MSR is read, so a change seen here and later undone still shows. The
// ring indicator sets its bit only when it falls.
void Uart8250::takeModem() {
    ModemInputs in = inputs();
    if (in.cts != modem_.cts) msrDelta_ |= msrDeltaCts;
    if (in.dsr != modem_.dsr) msrDelta_ |= msrDeltaDsr;
    if (modem_.ri && !in.ri) msrDelta_ |= msrRingEnded;
    if (in.dcd != modem_.dcd) msrDelta_ |= msrDeltaDcd;
    modem_ = in;
}

void Uart8250::lineOutputs() {
    bool dtr = !loop() && (mcr_ & mcrDtr) != 0;
    bool rts = !loop() && (mcr_ & mcrRts) != 0;
    // Only changes are passed on, except that the first call goes through even with both outputs
    // low. Loop-back counts as both low.
    if (outputsSent_ && dtr == lastDtr_ && rts == lastRts_) return;
    outputsSent_ = true;
    lastDtr_ = dtr;
    lastRts_ = rts;
    line_->setModemOutputs(dtr, rts);
}

// An unpaced line moves its bytes as soon as the chip can take them: no time is involved.
std::int64_t Uart8250::txStartAt() const {
    return paced_ ? std::max(thrWrittenAt_, txFreeAt_) : 0;
}

// The receiver's shift register takes the next frame while the RBR still holds the last: a byte
// whose frame ended while the program was late to read enters as soon as the RBR is read, and
// the bytes behind it keep the line's own times (the chip would overrun; this line waits).
std::int64_t Uart8250::rxArrivalAt() const {
    return paced_ ? std::max(rxFreeAt_, received_->nextByteSince()) : 0;
}

bool Uart8250::advance(std::int64_t now) {
    bool changed = false;
    std::uint8_t deltas = msrDelta_;
    ModemInputs before = modem_;
    takeModem();
    if (msrDelta_ != deltas || before.cts != modem_.cts || before.dsr != modem_.dsr ||
        before.ri != modem_.ri || before.dcd != modem_.dcd) {
        changed = true;
    }

    if (thrFull_) {
        std::int64_t start = txStartAt();
        if (loop()) {
            // Looped back inside the chip; the byte waits while the RBR is still full.
            if (now >= start && !dataReady_) {
                rbr_ = thr_ & wordMask();
                dataReady_ = true;
                thrFull_ = false;
                thrInterrupt_ = true;
                txFreeAt_ = start + frameNs();
                changed = true;
            }
        } else if (now >= start) {
            if (line_->canSend()) {
                if (txBlocked_) start = std::max(start, now);
                txBlocked_ = false;
                const std::uint8_t out = thr_ & wordMask();
                txFreeAt_ = start + frameNs();
                const bool delivered = line_->send(out, txFreeAt_);
                if (monitor_ != nullptr) {
                    monitor_->lineByte(now, base_, true, out);
                    if (!delivered) monitor_->lineLost(now, base_, 1);
                }
                thrFull_ = false;
                thrInterrupt_ = true;
                changed = true;
            } else {
                txBlocked_ = true;
            }
        }
    }

    if (!loop() && !dataReady_ && received_->hasByte()) {
        std::int64_t at = rxArrivalAt();
        if (now >= at) {
            std::size_t left = 0;
            receive(left, now);
            if (ReceivedBytes::watched(left)) line_->bytesTaken(left);
            dataReady_ = true;
            rxFreeAt_ = at + frameNs();
            changed = true;
        }
    }
    return changed;
}

void Uart8250::logReceived(std::int64_t now) {
    monitor_->lineByte(now, base_, false, rbr_);
}

std::int64_t Uart8250::nextEventAt(std::int64_t now) const {
    // An unpaced line has no frames to wait for: what it can do, advance has done.
    if (!paced_) return -1;
    std::int64_t next = -1;
    auto consider = [&](std::int64_t t) {
        if (t > now && (next < 0 || t < next)) next = t;
    };
    if (thrFull_ && (loop() ? !dataReady_ : line_->canSend())) consider(txStartAt());
    if (!thrFull_) consider(txFreeAt_);  // TEMT
    if (!loop() && !dataReady_ && received_->hasByte()) consider(rxArrivalAt());
    return next;
}

namespace {
// The order of the tests is the priority: received data hides an empty THR, which hides a modem
// change. A cause not enabled in the IER is passed over.
std::uint8_t identify(bool rda, bool thre, bool modem, std::uint8_t ier) {
    if ((ier & Uart8250::ierReceived) != 0 && rda) return Uart8250::iirReceived;
    if ((ier & Uart8250::ierTransmitEmpty) != 0 && thre) return Uart8250::iirTransmitEmpty;
    if ((ier & Uart8250::ierModem) != 0 && modem) return Uart8250::iirModem;
    return Uart8250::iirNone;
}
}  // namespace

std::uint8_t Uart8250::read(int offset, std::int64_t now) {
    advance(now);
    bool dlab = (lcr_ & lcrDlab) != 0;
    switch (offset & 7) {
        case rbrThr:
            if (dlab) return static_cast<std::uint8_t>(divisor_);
            dataReady_ = false;
            return rbr_ & wordMask();
        case ier:
            if (dlab) return static_cast<std::uint8_t>(divisor_ >> 8);
            return ier_;
        case iir: {
            std::uint8_t v =
                identify(dataReady_, thrInterrupt_, (msrDelta_ & msrDeltas) != 0, ier_);
            if (v == iirTransmitEmpty)
                thrInterrupt_ = false;  // reading the cause clears a THRE interrupt
            return v;
        }
        case lcr:
            return lcr_;
        case mcr:
            return mcr_;
        case lsr: {
            bool temt = !thrFull_ && (!paced_ || now >= txFreeAt_) && (loop() || !line_->sending());
            return static_cast<std::uint8_t>((dataReady_ ? lsrDataReady : 0) |
                                             (thrFull_ ? 0 : lsrThrEmpty) |
                                             (temt ? lsrTransmitterEmpty : 0));
        }
        case msr: {
            std::uint8_t v = static_cast<std::uint8_t>(
                msrDelta_ | (modem_.cts ? msrCts : 0) | (modem_.dsr ? msrDsr : 0) |
                (modem_.ri ? msrRi : 0) | (modem_.dcd ? msrDcd : 0));
            msrDelta_ = 0;
            return v;
        }
        default:
            return scr_;
    }
}

void Uart8250::write(int offset, std::uint8_t value, std::int64_t now) {
    // A byte that is due leaves first, under the old settings, before this write can replace it in
    // the THR.
    advance(now);
    bool dlab = (lcr_ & lcrDlab) != 0;
    switch (offset & 7) {
        case rbrThr:
            if (dlab) {
                divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
                return;
            }
            thr_ = value;
            thrFull_ = true;
            thrInterrupt_ = false;
            thrWrittenAt_ = now;
            break;
        case ier:
            if (dlab) {
                divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | value << 8);
                return;
            }
            // Enabling the THRE interrupt with the THR empty raises it at once.
            if ((ier_ & ierTransmitEmpty) == 0 && (value & ierTransmitEmpty) != 0 && !thrFull_) {
                thrInterrupt_ = true;
            }
            ier_ = value & ierAll;
            break;
        case lcr:
            lcr_ = value;
            settleQuick();
            // The line hears of a new divisor only once DLAB is clear again: 80h to the LCR, 0Ch
            // and 00h to the latch, then 03h to the LCR sends divisor 12 with frame 03h.
            if ((value & lcrDlab) == 0) {
                const auto frame = static_cast<std::uint8_t>(value & ~lcrDlab);
                if (!settingsSent_ || sentDivisor_ != divisor() || sentLcr_ != frame) {
                    settingsSent_ = true;
                    sentDivisor_ = divisor();
                    sentLcr_ = frame;
                    line_->setLineSettings(sentDivisor_, frame);
                }
            }
            break;
        case mcr:
            mcr_ = value & mcrAll;
            // Must follow the change of mcr_, since loop-back closes the quick read path.
            settleQuick();
            lineOutputs();
            break;
        case scr:
            scr_ = value;
            break;
        default:
            break;  // IIR, LSR and MSR take no writes on the 8250
    }
    // On an unpaced line a byte just written leaves here if there is room, and the THRE interrupt
    // is pending again on return.
    advance(now);
}

}  // namespace machine
