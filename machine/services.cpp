// The service table over the emulated PC. Each service entry is an instruction boundary: the
// machine looks after the host, brings its devices up to date and takes an interrupt, then the
// service acts on plain machine state.
#include "machine/services.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "machine/pc/bios_video.h"
#include "machine/pc/console.h"
#include "machine/pc/machine.h"

namespace pc {

using machine::current;
using machine::Machine;

namespace {

// Passes a boundary on each call, so a service that takes m() as its argument acts on devices
// already brought up to date. Services that use the machine more than once keep the reference,
// since a second m() would be another boundary.
Machine& m() {
    Machine& mc = current();
    mc.boundary();
    return mc;
}

}  // namespace

// The four memory calls use current() directly and pass no boundary() of their own, unlike the
// services below.
std::uint8_t* segmentBase(std::uint16_t segment) {
    return current().segment(segment);
}
std::uint8_t peekByte(std::uint16_t segment, std::uint16_t offset) {
    return current().segment(segment)[offset];
}
void pokeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
    current().segment(segment)[offset] = value;
}
void pokeWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
    std::uint8_t* s = current().segment(segment);
    s[offset] = static_cast<std::uint8_t>(value);
    // The cast wraps the offset within the segment: 1234h written at offset FFFFh puts 34h at
    // FFFFh and 12h at offset 0, not one byte past the 64K.
    s[static_cast<std::uint16_t>(offset + 1)] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t readEquipment() {
    return m().equipment();
}

void setCursor(std::uint8_t row, std::uint8_t column) {
    machine::bios::setCursor(m(), row, column);
}
CursorPos readCursor() {
    return machine::bios::readCursor(m());
}
void setCursorShape(std::uint16_t scanLines) {
    machine::bios::setCursorShape(m(), scanLines);
}
Cell readCell() {
    return machine::bios::readCell(m());
}
void writeCharAtCursor(std::uint8_t character, std::uint16_t count) {
    machine::bios::writeCharAtCursor(m(), character, count);
}
void teletype(std::uint8_t character, std::uint8_t colour) {
    machine::bios::teletype(m(), character, colour);
}
void setVideoMode(std::uint8_t mode) {
    machine::bios::setVideoMode(m(), mode);
}
void writePixel(std::uint8_t colour, std::uint16_t x, std::uint16_t y) {
    machine::bios::writePixel(m(), colour, x, y);
}
void writeString(std::span<const std::uint8_t> text, std::uint8_t row, std::uint8_t column,
                 std::uint8_t attribute) {
    machine::bios::writeString(m(), text, row, column, attribute);
}
void scrollWindow(std::uint8_t top, std::uint8_t left, std::uint8_t bottom, std::uint8_t right,
                  std::uint8_t fillAttribute, std::uint8_t lines) {
    machine::bios::scrollWindow(m(), top, left, bottom, right, fillAttribute, lines);
}

// Looks twice at most. A waiting key answers at once; otherwise the poll idles and passes a second
// boundary, so a key that came in meanwhile still counts. The key is left for readKey to take.
bool keyAvailable() {
    Machine& mc = m();
    mc.keyboardAsk();
    if (!mc.keyboard().empty()) return true;
    mc.idle(Machine::IdleKind::poll);
    mc.boundary();
    mc.keyboardAsk();
    return !mc.keyboard().empty();
}

std::uint16_t readKey() {
    Machine& mc = m();
    while (true) {
        mc.keyboardAsk();
        if (auto k = mc.keyboard().pop()) return *k;
        // Nothing is waiting: idle, then pass a boundary before asking again, so interrupts and
        // devices are still served while the program blocks here.
        mc.idle(Machine::IdleKind::keyboard);
        mc.boundary();
    }
}

ClockTime readClockTime() {
    Machine& mc = m();
    ClockTime t = mc.rtc().time();
    auto packed = [](const ClockTime& c) {
        // Packs the three fields into one number, 13:05:09 giving 0D0509h, so two readings within
        // the same second compare equal.
        return static_cast<std::uint32_t>(c.hours << 16 | c.minutes << 8 | c.seconds);
    };
    // The same reading again is a poll that found nothing new.
    if (packed(t) == mc.lastClockReading) {
        mc.idle(Machine::IdleKind::poll);
        t = mc.rtc().time();
    }
    // Keeps the reading actually returned, so the next call compares with what the program last
    // saw.
    mc.lastClockReading = packed(t);
    return t;
}

bool setClockTime(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                  std::uint8_t daylight) {
    return m().rtc().setTime(hours, minutes, seconds, daylight);
}

ClockDate readClockDate() {
    return m().rtc().date();
}

bool setClockDate(std::uint8_t century, std::uint8_t year, std::uint8_t month, std::uint8_t day) {
    return m().rtc().setDate(century, year, month, day);
}

std::optional<std::uint16_t> dosOpen(const char* path, std::uint8_t access) {
    return m().files().open(path, access);
}
std::optional<std::uint16_t> dosRead(std::uint16_t handle, void* buffer, std::uint16_t count) {
    return m().files().read(handle, buffer, count);
}
std::optional<std::uint16_t> dosWrite(std::uint16_t handle, const void* buffer,
                                      std::uint16_t count) {
    return m().files().write(handle, buffer, count);
}
bool dosClose(std::uint16_t handle) {
    return m().files().close(handle);
}

void dosPutChar(std::uint8_t character) {
    machine::bios::dosOutput(m(), character);
}

void dosPutString(std::string_view text) {
    // One boundary serves the whole string, however many characters it has.
    Machine& mc = m();
    for (char c : text) {
        if (c == '$') break;
        machine::bios::dosOutput(mc, static_cast<std::uint8_t>(c));
    }
}

InterruptHandler getVector(std::uint8_t number) {
    return m().vector(number);
}
void setVector(std::uint8_t number, InterruptHandler handler) {
    m().setVector(number, handler);
}

// Declared [[noreturn]] in the header, so exitProgram must not come back here: returning from this
// function would be undefined behaviour.
void dosExit(std::uint8_t code) {
    Machine& mc = current();
    mc.boundary();
    mc.exitProgram(machine::ProgramExit{code, true});
}

// The port accesses and STI, which a receive interrupt's handler makes for every byte: the
// boundary's quick look inline, and the service done in a function of its own when something is
// due, so that the quick path saves no registers and ends in the device's own call.
namespace {
// Repeats the quick path of portIn with the boundary in front. The steps and their order must
// match in both, or a read would behave differently when a boundary happens to be due.
[[gnu::noinline]] std::uint8_t portInAfterBoundary(Machine& mc, std::uint16_t port) {
    mc.boundarySlow();
    mc.notePortIn(port);
    return mc.ports().in(port);
}
[[gnu::noinline]] void portOutAfterBoundary(Machine& mc, std::uint16_t port, std::uint8_t value) {
    mc.boundarySlow();
    mc.ports().out(port, value);
}
[[gnu::noinline]] void interruptsAfterBoundary(Machine& mc, bool on) {
    mc.boundarySlow();
    mc.setInterruptsEnabled(on);
}
}  // namespace

std::uint8_t portIn(std::uint16_t port) {
    Machine& mc = current();
    if (mc.boundaryDue()) [[unlikely]]
        return portInAfterBoundary(mc, port);
    mc.notePortIn(port);
    return mc.ports().in(port);
}

void portOut(std::uint16_t port, std::uint8_t value) {
    Machine& mc = current();
    if (mc.boundaryDue()) [[unlikely]]
        return portOutAfterBoundary(mc, port, value);
    mc.ports().out(port, value);
}

// Both halves follow a single boundary, low byte first: 1234h to port 3F8h sends 34h to 3F8h, then
// 12h to 3F9h.
void portOutWord(std::uint16_t port, std::uint16_t value) {
    Machine& mc = current();
    mc.boundary();
    mc.ports().out(port, static_cast<std::uint8_t>(value));
    mc.ports().out(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

// The boundary check comes before the flag changes, so work done in it still runs under the old
// interrupt state.
void enableInterrupts() {
    Machine& mc = current();
    if (mc.boundaryDue()) [[unlikely]]
        return interruptsAfterBoundary(mc, true);
    mc.setInterruptsEnabled(true);
}
void disableInterrupts() {
    m().setInterruptsEnabled(false);
}

void delayLoop(std::uint32_t iterations) {
    m().spendIterations(iterations);
}

void consoleWrite(std::string_view bytes) {
    machine::consoleOutput(m().console(), bytes);
}

void consolePrintf(const char* format, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
        // A string as it is, the common case: written without formatting, cut where the
        // buffer would cut it.
        va_list copy;
        // Reads the argument through a copy, so ap still stands at the first argument for
        // vsnprintf when the text turns out to be null.
        va_copy(copy, ap);
        const char* text = va_arg(copy, const char*);
        va_end(copy);
        if (text != nullptr) {
            va_end(ap);
            // strnlen stops after 4095 bytes, the most that buf could hold beside its terminator.
            consoleWrite(std::string_view(text, ::strnlen(text, sizeof buf - 1)));
            return;
        }
    }
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf answers the length the full text would have had, not what it stored: for 5000 the
    // view is held to the 4095 bytes really in buf.
    consoleWrite(
        std::string_view(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1)));
}

}  // namespace pc
