#include "machine/devices/serial_cards.h"

#include <algorithm>

namespace machine {

std::vector<std::uint16_t> uartAddresses() {
    std::vector<std::uint16_t> out;
    for (const auto& g : uartGroups) {
        for (std::uint16_t a : g.channels) {
            if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
        }
    }
    return out;
}

SerialCards::SerialCards(DeviceClock& clock, InterruptLines& pic, int irqLine, bool paced,
                         const std::function<SerialLine*(std::uint16_t)>& lineFor,
                         LineMonitor* monitor)
    : clock_(clock), pic_(pic), irqLine_(irqLine), paced_(paced), monitor_(monitor) {
    uartAt_.fill(-1);
    statusOfPort_.fill(noStatus);
    statusRead_.fill(StatusGroup{}.value(0));
    for (std::uint16_t a : uartAddresses()) {
        uartAt_[a >> 3] = static_cast<std::int16_t>(uarts_.size());
        uarts_.push_back(std::make_unique<Uart8250>(a, lineFor(a), paced, monitor));
        uartBySlot_[a >> 3] = uarts_.back().get();
    }
    for (const auto& g : uartGroups) {
        StatusGroup* s = statusAt(g.statusPort);
        if (s == nullptr) {
            statusOfPort_[g.statusPort] = static_cast<std::uint8_t>(status_.size());
            status_.push_back(StatusGroup{g.statusPort, {}, false});
            s = &status_.back();
        }
        for (int ch = 0; ch < 4; ++ch) {
            s->channelUarts[ch] |= 1u << uartIndex(g.channels[ch]);
        }
    }
}

void SerialCards::attach(PortBus& bus) {
    for (const auto& u : uarts_) {
        bus.attach(this, u->base(), 8);
        bus.setQuickRead(this, static_cast<std::uint16_t>(u->base() + Uart8250::rbrThr), quickData,
                         this, u.get());
    }
    for (const auto& s : status_) {
        bus.attach(this, s.port, 1);
        bus.setQuickRead(this, s.port, quickStatus, &statusRead_[statusOfPort_[s.port]], nullptr);
    }
}

int SerialCards::uartIndex(std::uint16_t base) const {
    if (base >= 0x400 || (base & 7) != 0) return -1;
    return static_cast<int>(uartAt_[base >> 3]);
}

Uart8250* SerialCards::uart(std::uint16_t base) {
    int i = uartIndex(base);
    return i < 0 ? nullptr : uarts_[static_cast<std::size_t>(i)].get();
}

SerialCards::StatusGroup* SerialCards::statusAt(std::uint16_t port) {
    if (port >= 0x400 || statusOfPort_[port] == noStatus) return nullptr;
    return &status_[statusOfPort_[port]];
}

std::uint8_t SerialCards::StatusGroup::value(std::uint32_t requesting) const {
    std::uint8_t v = 0x0F;
    for (int ch = 0; ch < 4; ++ch) {
        if ((requesting & channelUarts[ch]) != 0) v = static_cast<std::uint8_t>(v & ~(1u << ch));
    }
    return v;
}

bool SerialCards::StatusGroup::requesting(std::uint32_t requesting) const {
    return gate && (requesting &
                    (channelUarts[0] | channelUarts[1] | channelUarts[2] | channelUarts[3])) != 0;
}

void SerialCards::updateInterrupt() {
    bool up = false;
    for (const StatusGroup& s : status_) up = up || s.requesting(requesting_);
    if (lineKnown_ && up == lineUp_) return;
    lineKnown_ = true;
    lineUp_ = up;
    pic_.setLine(irqLine_, up);
}

void SerialCards::advanceTo(std::int64_t now) {
    for (std::size_t i = 0; i < uarts_.size(); ++i) {
        uarts_[i]->advance(now);
        noteRequest(i);
    }
    updateInterrupt();
}

std::int64_t SerialCards::nextEventAt(std::int64_t now) {
    std::int64_t next = -1;
    for (const auto& u : uarts_) {
        std::int64_t t = u->nextEventAt(now);
        if (t >= 0 && (next < 0 || t < next)) next = t;
    }
    return next;
}

void SerialCards::settleUart(Uart8250& u, std::int64_t now) {
    // A read that emptied the RBR lets the next waiting byte in at once, as the chip's receiver
    // shift register would hand it over.
    u.advance(now);
    std::int64_t t = u.nextEventAt(now);
    if (t >= 0) clock_.scheduleAt(t);
}

std::uint8_t SerialCards::in(std::uint16_t port) {
    // What the bus's quick reads answer (the receive interrupt's two reads, the status and the
    // data) is answered here the same way, for a bus that takes the general way (a port trace).
    if (port < 0x400) {
        // The boundary of this access has brought the UARTs up to date; the value is theirs
        // alone, no line is looked at.
        if (const std::uint8_t g = statusOfPort_[port]; g != noStatus) return statusRead_[g];
        if ((port & 7) == Uart8250::rbrThr) {
            if (Uart8250* u = uartBySlot_[port >> 3]) return readData(*u, port);
        }
    }
    return inGeneral(port);
}

std::uint8_t SerialCards::afterQuickRead(Uart8250& u, std::uint16_t port, std::uint8_t value,
                                         std::size_t left) {
    if (u.receiverFull()) {
        u.tellLine(left);
    } else if (noteRequest(static_cast<std::size_t>(uartAt_[port >> 3]))) {
        // The interrupt line is looked at only when the UART's request may have changed: with
        // the next byte let in, it has not.
        updateInterrupt();
    }
    return value;
}

std::uint8_t SerialCards::inGeneral(std::uint16_t port) {
    const int i = uartIndex(static_cast<std::uint16_t>(port & ~7u));
    if (i < 0) return 0xFF;
    const std::int64_t now = accessTime();
    Uart8250* u = uarts_[static_cast<std::size_t>(i)].get();
    const int offset = port & 7;
    std::uint8_t value = 0xFF;
    bool poll = false;
    std::int64_t waitUntil = -1;
    value = u->read(offset, now);
    settleUart(*u, now);
    noteRequest(static_cast<std::size_t>(i));
    if (offset == Uart8250::lsr || offset == Uart8250::msr) {
        poll = u->lastAccess == offset && u->lastRead == value;
        waitUntil = u->nextEventAt(now);
    }
    u->lastAccess = offset;
    u->lastRead = value;
    updateInterrupt();
    // A status poll that finds nothing new: let the time pass until the line's next frame ends,
    // or sleep until the host has news, so a waiting sender keeps no core busy.
    if (poll) {
        if (waitUntil > now) {
            clock_.spend(std::min<std::int64_t>(waitUntil - now, 10'000'000));
        } else {
            clock_.idle();
        }
    }
    return value;
}

void SerialCards::out(std::uint16_t port, std::uint8_t value) {
    const std::int64_t now = accessTime();
    if (StatusGroup* s = statusAt(port)) {
        s->gate = (value & 0x80) != 0;
    } else if (int i = uartIndex(static_cast<std::uint16_t>(port & ~7u)); i >= 0) {
        Uart8250* u = uarts_[static_cast<std::size_t>(i)].get();
        u->write(port & 7, value, now);
        settleUart(*u, now);
        noteRequest(static_cast<std::size_t>(i));
        u->lastAccess = 8 + (port & 7);
    }
    updateInterrupt();
}

}  // namespace machine
