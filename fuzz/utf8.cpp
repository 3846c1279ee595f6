// Any bytes as a far end's UTF-8, cut into reads anywhere: the decoder never writes past what it
// was given (but the one byte it may owe), decodes the same however the stream is cut, lets no
// control byte in that was not sent as one, and the program's bytes come back through it whole.
#include <cstdint>
#include <string>

#include "machine/host/serial/utf8_codec.h"

namespace {

using machine::Utf8Decoder;

// The stream decoded in reads of the sizes the cuts give (a size of 0 takes the rest).
std::string decode(const std::uint8_t* data, std::size_t size, const std::uint8_t* cuts,
                   std::size_t cutCount) {
    Utf8Decoder d;
    std::string out;
    std::size_t pos = 0, cut = 0;
    while (pos < size) {
        std::size_t n = cut < cutCount ? cuts[cut++] % 17 : 0;
        if (n == 0 || n > size - pos) n = size - pos;
        std::string chunk(reinterpret_cast<const char*>(data + pos), n);
        const std::size_t got = d.decode(reinterpret_cast<std::uint8_t*>(chunk.data()), n);
        if (got > n) __builtin_trap();
        out.append(chunk.data(), got);
        if (std::uint8_t owed = 0; d.takeOwed(owed)) out += static_cast<char>(owed);
        pos += n;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte says how many of the next ones are cuts; the rest is the stream.
    const std::size_t cutCount = data[0] % 16 < size - 1 ? data[0] % 16 : size - 1;
    const std::uint8_t* cuts = data + 1;
    const std::uint8_t* stream = data + 1 + cutCount;
    const std::size_t length = size - 1 - cutCount;

    const std::string whole = decode(stream, length, nullptr, 0);
    if (decode(stream, length, cuts, cutCount) != whole) __builtin_trap();
    // Never more out than in; a control byte only where one came in.
    if (whole.size() > length) __builtin_trap();
    std::size_t controlsIn = 0, controlsOut = 0;
    for (std::size_t i = 0; i < length; ++i) controlsIn += stream[i] < 0x20 || stream[i] == 0x7F;
    for (char c : whole) {
        const auto b = static_cast<std::uint8_t>(c);
        controlsOut += b < 0x20 || b == 0x7F;
    }
    if (controlsOut != controlsIn) __builtin_trap();

    // The stream as the program's bytes: encoded, then decoded, it is itself again.
    std::string utf8;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t out[3];
        utf8.append(reinterpret_cast<const char*>(out), machine::encodeCp437(stream[i], out));
    }
    const std::string back =
        decode(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size(), cuts, cutCount);
    if (back != std::string(reinterpret_cast<const char*>(stream), length)) __builtin_trap();
    return 0;
}
