// Any bytes as a Telnet server's stream, cut anywhere and mixed with the UART's settings, its
// lines and data of its own: the session never lets more data out than came in, answers within
// bounds, and writes nothing but well-formed Telnet; data it escapes comes back unchanged.
#include <cstdint>

#include "machine/host/serial/telnet_session.h"

namespace {

using machine::endpoint::TelnetSession;
using Bytes = TelnetSession::Bytes;

// What the session writes parses strictly: data, IAC IAC, a negotiation, or a whole
// subnegotiation whose IACs are doubled.
void wellFormed(const Bytes& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != TelnetSession::iac) continue;
        if (++i >= out.size()) __builtin_trap();
        const std::uint8_t c = out[i];
        if (c == TelnetSession::iac) continue;
        if (c >= TelnetSession::will && c <= TelnetSession::dont) {
            if (++i >= out.size()) __builtin_trap();
            continue;
        }
        if (c != TelnetSession::sb) __builtin_trap();
        for (++i;; ++i) {
            if (i + 1 >= out.size()) __builtin_trap();
            if (out[i] != TelnetSession::iac) continue;
            if (out[i + 1] == TelnetSession::se) break;
            if (out[i + 1] != TelnetSession::iac) __builtin_trap();
            ++i;
        }
        ++i;
    }
}

void roundTrip(const std::uint8_t* data, std::size_t size) {
    TelnetSession client(true), peer(true);
    Bytes ignored, wire;
    client.open(ignored);
    peer.open(ignored);
    for (std::size_t i = 0; i < size; ++i) client.sendData(data[i], wire);
    const std::size_t n = peer.receive(wire.data(), wire.size(), ignored);
    const Bytes back(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(n));
    if (back.size() != size) __builtin_trap();
    for (std::size_t i = 0; i < size; ++i)
        if (back[i] != data[i]) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    TelnetSession s((data[0] & 1) != 0);
    Bytes out;
    s.open(out);
    std::size_t pos = 1;
    auto byte = [&]() -> std::uint8_t { return pos < size ? data[pos++] : 0; };
    while (pos < size) {
        const std::uint8_t op = byte();
        switch (op & 7) {
            case 4: {
                const auto divisor = static_cast<std::uint32_t>(byte() | byte() << 8);
                s.setLine(divisor, byte(), out);
                break;
            }
            case 5:
                s.setOutputs((op & 0x10) != 0, (op & 0x20) != 0, out);
                break;
            case 6: {
                const std::size_t before = out.size();
                s.sendData(byte(), out);
                if (out.size() - before > 2) __builtin_trap();
                break;
            }
            case 7:
                s.open(out);
                break;
            default: {
                // Server bytes, a short chunk or all the rest.
                const std::size_t want =
                    (op & 7) == 3 ? size - pos : static_cast<std::size_t>(op >> 3) + 1;
                const std::size_t n = want < size - pos ? want : size - pos;
                const std::size_t outBefore = out.size();
                // Decoded in place, in a copy of the chunk.
                Bytes chunk(data + pos, data + pos + n);
                if (s.receive(chunk.data(), n, out) > n) __builtin_trap();
                // At most the UART's whole state again for each COM-PORT-OPTION agreement, and
                // a note for each subnegotiation.
                if (out.size() - outBefore > 16 * n + 128) __builtin_trap();
                if (s.takeNotes().size() > n / 3 + 2) __builtin_trap();
                pos += n;
                break;
            }
        }
        if (out.size() > 1 << 20) out.clear();
    }
    wellFormed(out);
    roundTrip(data, size);
    return 0;
}
