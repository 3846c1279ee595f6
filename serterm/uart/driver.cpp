/*
 * Moves serial bytes between the UARTs and the program, by interrupt on the way in and by polling
 * on the way out. openPort programs a UART, hooks the vector and unmasks the line; from then on
 * receiveInterrupt puts one byte per interrupt into the ring of the asking channel, and
 * readReceived empties the selected ring at the caller's pace. openPort also notes its changes in
 * hookedLines and openedUarts. releasePorts works from those notes and has to run before the
 * program ends, or the vectors would go on pointing into it.
 */
#include "serterm/uart/driver.h"

#include "machine/services.h"
#include "serterm/flow/state.h"

namespace serterm {

// One ring per channel number, not per UART: openPort and readReceived pick it by the low two bits
// of selectedPort, receiveInterrupt by the channel the status port names, so equal channel numbers
// in different groups share a ring.
std::array<ReceiveRing, 4> receiveRings;

namespace {

constexpr int lineCount = 8;  // lines of the master 8259
constexpr std::uint8_t vectorBase = 8;

// What openPort changed, so the way out can put it back. Fixed tables, nothing allocated.
struct HookedLine {
    bool vectorHooked = false;
    pc::InterruptHandler previousHandler = nullptr;
    bool unmasked = false;  // we cleared the mask bit, which was set before
};
std::array<HookedLine, lineCount> hookedLines;

constexpr int maxOpenUarts = groupCount * channelCount;
std::array<std::uint16_t, maxOpenUarts> openedUarts{};
int openedUartCount = 0;

void rememberOpened(std::uint16_t base) {
    for (int i = 0; i < openedUartCount; ++i) {
        if (openedUarts[static_cast<std::size_t>(i)] == base) return;
    }
    if (openedUartCount < maxOpenUarts)
        openedUarts[static_cast<std::size_t>(openedUartCount++)] = base;
}

}  // namespace

std::optional<std::uint8_t> divisorFor(std::int16_t baudRate) {
    switch (baudRate) {
        case 1200:
            return 96;
        case 2400:
            return 48;
        case 4800:
            return 24;
        case 9600:
            return 12;
        default:
            return std::nullopt;
    }
}

// Bits 0-1 hold the data length less 5, bit 2 the second stop bit, bit 3 parity on, bit 4 even
// parity. 7 data bits, 2 stop bits and parity 2 give 2 + 4 + 8 + 16 = 1Eh; 8, 1 and 0 give 03h.
std::uint8_t lineControlValue(std::int16_t parity, std::int16_t stopBits, std::int16_t dataLength) {
    unsigned v = static_cast<unsigned>(dataLength - 5) & 0x03;
    v |= (static_cast<unsigned>(stopBits - 1) & 0x01) << 2;
    if (parity != 0) v |= 0x08;
    if (parity >= 2) v |= 0x10;
    return static_cast<std::uint8_t>(v);
}

int channelFromStatus(std::uint8_t status) {
    switch (status) {
        case 0x0E:
            return 0;
        case 0x0D:
            return 1;
        case 0x0B:
            return 2;
        case 0x07:
            return 3;
        default:
            break;
    }
    // Several channels asking at once: serve the lowest of them. Reading any other UART would
    // leave the shared line up and the interrupt would come back for ever.
    for (int ch = 0; ch < 4; ++ch) {
        // 0Ch (1100b) matches no case above; its bit 0 is low, so the answer is 0. Bits above 3
        // play no part here.
        if ((status & (1 << ch)) == 0) return ch;
    }
    return 1;
}

int openPort(std::uint16_t base, std::int16_t baudRate, std::int16_t parity, std::int16_t stopBits,
             std::int16_t dataLength, std::int16_t irq) {
    // Emptied by the reader catching up with the writer: the handler stays the only writer of
    // ringWrite, and a byte arriving meanwhile is kept.
    ReceiveRing& ring = receiveRings[static_cast<std::size_t>(selectedPort & 3)];
    ring.ringRead.store(ring.ringWrite.load(std::memory_order_acquire), std::memory_order_release);

    std::optional<std::uint8_t> divisor = divisorFor(baudRate);
    if (!divisor || irq < 0 || irq >= lineCount) return -1;
    const auto line = static_cast<std::size_t>(irq);
    const auto lineBit = static_cast<std::uint8_t>(1u << irq);

    // With bit 7 (DLAB) set, offsets 0 and 1 reach the divisor latch. Its high byte can be 0
    // because even the largest divisor, 96, fits the low one. The line control write that follows
    // clears the bit again.
    pc::portOut(base + uartReg::lineControl, 0x80);
    pc::portOut(base + uartReg::data, *divisor);
    pc::portOut(base + uartReg::interruptEnable, 0x00);
    pc::portOut(base + uartReg::lineControl, lineControlValue(parity, stopBits, dataLength));

    const auto vector = static_cast<std::uint8_t>(vectorBase + irq);
    // Only the first call for a line saves the old vector; a second would save receiveInterrupt as
    // its own predecessor, and releasePorts would then leave it in place.
    if (!hookedLines[line].vectorHooked) {
        hookedLines[line].previousHandler = pc::getVector(vector);
        hookedLines[line].vectorHooked = true;
    }
    pc::setVector(vector, receiveInterrupt);

    std::uint8_t mask = pc::portIn(picMask);
    if ((mask & lineBit) != 0) hookedLines[line].unmasked = true;
    pc::portOut(picMask, static_cast<std::uint8_t>(mask & ~lineBit));

    std::uint8_t lcr = pc::portIn(base + uartReg::lineControl);
    pc::portOut(base + uartReg::lineControl, static_cast<std::uint8_t>(lcr & 0x7F));
    (void)pc::portIn(base + uartReg::interruptEnable);
    // Noted before the UART's interrupt is enabled, so releasePorts also finds a UART whose set-up
    // stopped after this point.
    rememberOpened(base);
    pc::portOut(base + uartReg::interruptEnable, 0x01);  // received data available only
    (void)pc::portIn(base + uartReg::modemControl);
    pc::portOut(base + uartReg::modemControl, 0x0B);  // DTR, RTS, OUT2
    pc::enableInterrupts();
    return 0;
}

void receiveInterrupt() {
    pc::enableInterrupts();
    const int group = selectedGroup.load(std::memory_order_acquire) & 3;
    const std::uint8_t status = pc::portIn(groupStatusPort[static_cast<std::size_t>(group)]);
    const int ch = channelFromStatus(status);
    const std::uint16_t address = groupAddress(group, ch);
    // Reading the data register withdraws the UART's request, so it is done even when the ring
    // turns out to be full.
    const std::uint8_t byte = pc::portIn(address);

    ReceiveRing& ring = receiveRings[static_cast<std::size_t>(ch)];
    const std::uint16_t w = ring.ringWrite.load(std::memory_order_relaxed);
    const auto next = static_cast<std::uint16_t>((w + 1) % ringSize);
    // With ringRead at 0 and w at 4095, next wraps to 0 and the byte is dropped: the ring holds at
    // most 4095 bytes.
    if (next == ring.ringRead.load(std::memory_order_acquire)) {
        ring.dropped.store(ring.dropped.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
        ring.droppedFrom.store(address, std::memory_order_relaxed);
    } else {
        ring.bytes[w] = byte;
        // Published after the byte is stored; the release pairs with the acquire in readReceived,
        // which therefore never copies a slot that is still unwritten.
        ring.ringWrite.store(next, std::memory_order_release);
    }
    pc::portOut(picCommand, 0x20);  // non-specific end of interrupt
}

std::size_t readReceived(std::uint8_t* buffer, std::size_t size) {
    ReceiveRing& ring = receiveRings[static_cast<std::size_t>(selectedPort & 3)];
    std::uint16_t r = ring.ringRead.load(std::memory_order_relaxed);
    if (size == 0 || r == ring.ringWrite.load(std::memory_order_acquire)) return 0;
    buffer[0] = 0;
    std::size_t n = 0;
    // The write index is read afresh on every pass, so bytes arriving during the copy are taken.
    while (n + 1 < size && r != ring.ringWrite.load(std::memory_order_acquire)) {
        buffer[n++] = ring.bytes[r];
        r = static_cast<std::uint16_t>((r + 1) % ringSize);
        ring.ringRead.store(r, std::memory_order_release);
    }
    buffer[n] = 0;
    return n;
}

void sendByte(std::uint8_t byte) {
    // The address is looked up afresh for every register read: the group may change under us.
    while ((pc::portIn(selectedAddress() + uartReg::modemStatus) & 0x30) != 0x30) {
    }
    while ((pc::portIn(selectedAddress() + uartReg::lineStatus) & 0x20) == 0) {
    }
    pc::portOut(selectedAddress() + uartReg::data, byte);
}

// The order matters: the UARTs are silenced first, the lines masked next and the vectors restored
// last, so that their receive interrupts do not land in a handler that knows nothing of them.
void releasePorts() {
    while (openedUartCount > 0) {
        const std::uint16_t base = openedUarts[static_cast<std::size_t>(openedUartCount - 1)];
        pc::portOut(base + uartReg::interruptEnable, 0x00);
        const std::uint8_t mcr = pc::portIn(base + uartReg::modemControl);
        pc::portOut(base + uartReg::modemControl, static_cast<std::uint8_t>(mcr & ~0x08));
        // Counted down only after both registers are written, so a call that was cut short takes
        // the same UART again.
        --openedUartCount;
    }
    for (int line = 0; line < lineCount; ++line) {
        HookedLine& h = hookedLines[static_cast<std::size_t>(line)];
        if (h.unmasked) {
            const std::uint8_t mask = pc::portIn(picMask);
            pc::portOut(picMask, static_cast<std::uint8_t>(mask | (1u << line)));
            h.unmasked = false;
        }
    }
    for (int line = 0; line < lineCount; ++line) {
        HookedLine& h = hookedLines[static_cast<std::size_t>(line)];
        if (h.vectorHooked) {
            pc::setVector(static_cast<std::uint8_t>(vectorBase + line), h.previousHandler);
            h.vectorHooked = false;
        }
    }
}

}  // namespace serterm
