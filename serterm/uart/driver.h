// The serial driver: programs a UART and its interrupt line, keeps what arrives in one ring per
// channel, hands the waiting bytes over and sends bytes by polling.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace serterm {

inline constexpr std::uint16_t ringSize = 4096;

// One writer per index: the receive interrupt advances ringWrite, readReceived advances ringRead.
// The handler keeps one slot free, so a full ring never reads as empty; a byte that would fill
// it is dropped and counted.
struct ReceiveRing {
    std::array<std::uint8_t, ringSize> bytes{};
    std::atomic<std::uint16_t> ringWrite{0};
    std::atomic<std::uint16_t> ringRead{0};
    std::atomic<std::uint32_t> dropped{0};      // written by the handler only
    std::atomic<std::uint16_t> droppedFrom{0};  // the UART whose byte was dropped last
};

extern std::array<ReceiveRing, 4> receiveRings;

// UART registers by offset from the base address.
namespace uartReg {
inline constexpr std::uint16_t data = 0;             // RBR / THR; DLL while DLAB is set
inline constexpr std::uint16_t interruptEnable = 1;  // IER; DLM while DLAB is set
inline constexpr std::uint16_t lineControl = 3;
inline constexpr std::uint16_t modemControl = 4;
inline constexpr std::uint16_t lineStatus = 5;
inline constexpr std::uint16_t modemStatus = 6;
}  // namespace uartReg

inline constexpr std::uint16_t picCommand = 0x20;
inline constexpr std::uint16_t picMask = 0x21;

// 115,200 / baud for the four rates the card is run at; nothing for any other.
std::optional<std::uint8_t> divisorFor(std::int16_t baudRate);
std::uint8_t lineControlValue(std::int16_t parity, std::int16_t stopBits, std::int16_t dataLength);
// The channel a group status value names (bit k low: channel k asks); several asking at once:
// the lowest of them; none: channel 1.
int channelFromStatus(std::uint8_t status);

// Programs the UART at base and hooks its receive interrupt on line irq. −1 for a baud rate
// other than 1200, 2400, 4800 and 9600, or a line the master controller does not have, before
// any port is touched. Empties the ring of selectedPort.
int openPort(std::uint16_t base, std::int16_t baudRate, std::int16_t parity, std::int16_t stopBits,
             std::int16_t dataLength, std::int16_t irq);

// Entered by the hardware interrupt, between two services of the program: one byte per interrupt.
void receiveInterrupt();

// Copies the bytes waiting in selectedPort's ring, at most size − 1 of them, and puts a NUL
// behind them; the rest stay for the next call. Answers the count; with nothing waiting it
// answers 0 and leaves the buffer alone.
std::size_t readReceived(std::uint8_t* buffer, std::size_t size);

// Waits for CTS and DSR, then for an empty transmit register, and hands the byte over.
void sendByte(std::uint8_t byte);

// Undoes what openPort set up, on the program's way out: every opened UART's receive interrupt
// and OUT2 off, every line it unmasked masked again, every vector it hooked back to its previous
// handler. Each step is done once, so a second call (after an interrupted first) finishes the rest.
void releasePorts();

}  // namespace serterm
