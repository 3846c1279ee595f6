// UTF-8 on the far end's side of a line, code page 437 on the UART's, as a protocol converter on
// the cable would have it: a board's console writes UTF-8, the PC's console shows code page 437.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/host/serial/line_endpoint.h"

namespace machine {

// The far end's UTF-8 as code page 437 bytes, decoded in place. A character the code page has
// becomes its byte; one it lacks, and each malformed or cut sequence (its longest start that
// could still have been a character: an overlong form, a surrogate, a stray continuation byte),
// becomes one '?'; nothing after it is lost. A sequence cut by the end of a read is joined with
// the next read. Characters that would stand for a control byte (the code page's glyphs of
// 01h–1Fh and 7Fh: ← is 1Bh, ESC) become '?' as well, so the far end's text never moves the
// console's cursor or starts an escape sequence; control bytes sent as themselves pass.
class Utf8Decoder {
  public:
    // n bytes at bytes: answers how many code page 437 bytes stand at bytes now (at most n), and
    // keeps what an open sequence at the end has so far. Once in a while one more byte comes out
    // than went in (a sequence the last read left open turned out cut): takeOwed answers it.
    std::size_t decode(std::uint8_t* bytes, std::size_t n);
    bool takeOwed(std::uint8_t& byte);
    // Whether a sequence waits for the rest of its bytes.
    bool open() const { return need_ > 0; }

  private:
    // Puts one decoded byte after the w written so far, with the bytes up to r read.
    void put(std::uint8_t* bytes, std::size_t& w, std::size_t r, std::uint8_t b);

    char32_t cp_ = 0;
    int need_ = 0;                           // continuation bytes still to come
    std::uint8_t low_ = 0x80, high_ = 0xBF;  // the range the next one must be in
    bool owing_ = false;
    std::uint8_t owed_ = 0;
};

// A code page 437 byte the UART sent, as the UTF-8 of its glyph (bytes below 80h as they are);
// answers how many bytes of out (at least 3) it takes.
std::size_t encodeCp437(std::uint8_t byte, std::uint8_t* out);

// The translation as a line codec, over the line's own protocol (Telnet) where it has one: read
// bytes go through the protocol first, then the decoder; the program's bytes are encoded, then
// handed to the protocol.
class Utf8Codec : public LineCodec {
  public:
    explicit Utf8Codec(LineCodec* inner) : inner_(inner) {}
    std::size_t decode(std::uint8_t* bytes, std::size_t n, WireBytes& wire) override;
    void encode(std::uint8_t byte, WireBytes& wire) override;
    bool holdsSending() const override { return inner_ != nullptr && inner_->holdsSending(); }
    bool owed(std::uint8_t& byte) override { return decoder_.takeOwed(byte); }

  private:
    LineCodec* inner_;
    Utf8Decoder decoder_;
};

}  // namespace machine
