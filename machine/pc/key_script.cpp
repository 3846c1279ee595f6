/*
 * Turns script text into a sequence of steps: key presses, waits, waits for a text on the page,
 * and snapshots. A ScriptReader carries just its position, the line number and the span of a
 * quoted text still being typed, and each call of next yields one step. KeyScript::parse runs it
 * over the whole text once, which finds errors and counts the steps; ScriptSteps then keeps the
 * text alone and reads steps out of it again on demand. KeyScript::load fetches the text from a
 * file and hands it to parse.
 */
#include "machine/pc/key_script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "machine/boundary/config.h"
#include "machine/common/keys.h"
#include "machine/common/message_text.h"
#include "machine/common/user_files.h"

namespace machine {

namespace {

// With no slash among the allowed characters and "." and ".." refused, a name cannot lead to
// another folder.
bool validSnapName(std::string_view s) {
    if (s.empty() || s == "." || s == ".." || s.size() > KeyScript::maxSnapName) return false;
    for (unsigned char c : s) {
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.')) return false;
    }
    return true;
}

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A number of seconds, the whole token; nothing for anything else.
std::optional<double> seconds(std::string_view arg) {
    // The end pointer must reach the end of the token, so "1.5x" gives nothing. from_chars does
    // accept "inf" and "nan", which is why callers test isfinite themselves.
    double v = -1;
    auto [p, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), v);
    if (arg.empty() || ec != std::errc() || p != arg.data() + arg.size()) return std::nullopt;
    return v;
}

[[noreturn]] void fail(std::string_view source, int line, const std::string& what) {
    throw StartupError{std::string(source) + ":" + std::to_string(line) + ": " + what};
}

// A token of megabytes is no key, name or text anyone types: refused before it is taken.
void checkLength(std::string_view token, std::string_view source, int line) {
    if (token.size() > KeyScript::maxToken) {
        fail(source, line,
             "a token longer than " + std::to_string(KeyScript::maxToken) + " bytes: '" +
                 messageText(token) + "'");
    }
}

ScriptStep keyStep(std::uint16_t code, int line) {
    return {ScriptStep::Kind::key, code, 0, {}, line};
}

}  // namespace

void ScriptReader::skipSpace(std::string_view text) {
    while (at < text.size()) {
        const char c = text[at];
        if (c == '\n') {
            ++line;
            ++at;
        } else if (isSpace(c)) {
            ++at;
        } else if (c == '#') {
            while (at < text.size() && text[at] != '\n') ++at;
        } else {
            break;
        }
    }
}

std::string_view ScriptReader::bareToken(std::string_view text, std::string_view source) {
    const std::size_t start = at;
    while (at < text.size() && !isSpace(text[at]) && text[at] != '#') ++at;
    const std::string_view token = text.substr(start, at - start);
    checkLength(token, source, line);
    return token;
}

bool ScriptReader::next(std::string_view text, std::string_view source, ScriptStep& step) {
    // Equal typing and textEnd mean no quoted text is in progress. The loop goes round again after
    // a quoted text is found, so an empty "" yields no step and reading moves on to what follows
    // it.
    while (typing == textEnd) {
        skipSpace(text);
        if (at >= text.size()) return false;
        if (text[at] != '"') break;
        // A text: every character is checked before the first is typed.
        const std::size_t close = text.find_first_of("\"\n", at + 1);
        // The search stops at a line break too, so a missing quote is reported on its own line
        // instead of swallowing the lines below.
        if (close == std::string_view::npos || text[close] == '\n')
            fail(source, line, "unterminated text");
        checkLength(text.substr(at + 1, close - at - 1), source, line);
        for (std::size_t k = at + 1; k < close; ++k) {
            if (!keyForChar(static_cast<unsigned char>(text[k])))
                fail(source, line, "no key types '" + messageText(text.substr(k, 1)) + "'");
        }
        // The span is typed one character per call while at already stands past the closing quote.
        // For "ab" at position 0, close is 3, typing runs from 1 to 3 and at is 4, so two calls
        // give a and b.
        typing = at + 1;
        textEnd = close;
        at = close + 1;
    }
    if (typing < textEnd) {
        step = keyStep(*keyForChar(static_cast<unsigned char>(text[typing++])), line);
        if (typing == textEnd) typing = textEnd = 0;
        return true;
    }
    // An argument may stand on a later line than its word; the step keeps the word's line, while
    // an error in the argument names the line reached.
    const int tokenLine = line;
    const std::string_view token = bareToken(text, source);
    std::string lower;
    for (char c : token) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "wait") {
        skipSpace(text);
        const std::string_view arg = bareToken(text, source);
        const auto s = seconds(arg);
        // The upper bound also keeps the conversion in range: 1e6 seconds is 1e15 nanoseconds,
        // well within 64 bits. A wait of 0.5 becomes 500000000.
        if (!s || !std::isfinite(*s) || *s < 0 || *s > 1e6)
            fail(source, line, "wait needs a number of seconds, not '" + messageText(arg) + "'");
        step = {ScriptStep::Kind::wait, 0, static_cast<std::int64_t>(*s * 1e9), {}, tokenLine};
    } else if (lower == "until") {
        skipSpace(text);
        const std::size_t close = at < text.size() && text[at] == '"'
                                      ? text.find_first_of("\"\n", at + 1)
                                      : std::string_view::npos;
        if (close == std::string_view::npos || text[close] == '\n' || close == at + 1)
            fail(source, line, "until needs a \"TEXT\" to wait for");
        const std::string_view wanted = text.substr(at + 1, close - at - 1);
        checkLength(wanted, source, line);
        at = close + 1;
        // An optional limit in seconds of host time.
        double limit = 10;
        // Looking for the limit consumes the next token, so position and line are saved first. In
        // until "OK" followed by a word that is no number, at returns to just after the quote, the
        // limit stays 10 seconds, and the next call reads that word as its own step.
        const std::size_t after = at;
        const int lineAfter = line;
        skipSpace(text);
        const std::string_view arg = bareToken(text, source);
        if (const auto s = seconds(arg)) {
            if (!std::isfinite(*s) || *s <= 0 || *s > 1e6)
                fail(source, line,
                     "until needs a limit of seconds above 0, not '" + messageText(arg) + "'");
            limit = *s;
        } else {
            at = after;  // not a number: the next token, read again from its own start
            line = lineAfter;
        }
        step = {ScriptStep::Kind::until, 0, static_cast<std::int64_t>(limit * 1e9),
                std::string(wanted), tokenLine};
    } else if (lower == "snap") {
        skipSpace(text);
        const std::string_view arg = bareToken(text, source);
        if (!validSnapName(arg))
            fail(source, line,
                 "snap needs a name of at most " + std::to_string(KeyScript::maxSnapName) +
                     " letters, digits, - _ or ., not '" + messageText(arg) + "'");
        step = {ScriptStep::Kind::snap, 0, 0, std::string(arg), tokenLine};
    } else if (lower.rfind("key:", 0) == 0) {
        // A raw key code in hex, for keys no name covers (the keypad's 8 is key:4838).
        unsigned v = 0;
        // At most four digits keep the value within 16 bits, so the cast below loses nothing. A
        // "0x" prefix is refused, since parsing stops at the x.
        const std::string_view hex = std::string_view(lower).substr(4);
        auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
        if (hex.empty() || hex.size() > 4 || ec != std::errc() || p != hex.data() + hex.size())
            fail(source, line, "unknown token '" + messageText(token) + "'");
        step = keyStep(static_cast<std::uint16_t>(v), tokenLine);
    } else if (auto code = keyByName(token)) {
        step = keyStep(*code, tokenLine);
    } else {
        fail(source, line, "unknown token '" + messageText(token) + "'");
    }
    return true;
}

ScriptStep ScriptSteps::operator[](std::size_t index) const {
    // last_ holds step read_ - 1, so going forward continues from there and only a step further
    // back starts over. With read_ at 5, index 4 returns last_, index 5 reads one more, and index
    // 3 reads again from the beginning. The call moves this position although it is const.
    if (read_ == 0 || index + 1 < read_) {
        reader_ = ScriptReader{};
        read_ = 0;
    }
    // Read once whole before any step is asked for: the text holds no error.
    while (read_ <= index && reader_.next(text_, {}, last_)) ++read_;
    return last_;
}

// The operator does not check its index and past the end would return the last step read; this one
// throws instead.
ScriptStep ScriptSteps::at(std::size_t index) const {
    if (index >= count_) throw std::out_of_range("no step " + std::to_string(index));
    return (*this)[index];
}

KeyScript KeyScript::parse(std::string text, const std::string& sourceName) {
    KeyScript script;
    script.source = sourceName;
    ScriptReader reader;
    ScriptStep step{};
    std::size_t count = 0;
    while (reader.next(text, sourceName, step)) ++count;
    // The text is moved only after the pass has finished with it, and a script with an error never
    // gets here because next throws.
    script.steps.text_ = std::move(text);
    script.steps.count_ = count;
    return script;
}

KeyScript KeyScript::load(const std::filesystem::path& file) {
    const std::string name = file.string();
    FileRefusal refusal;
    const int fd = openUserFile(file, FileUse::read, refusal);
    if (fd < 0) throw StartupError{"--keys: " + refusal.said(name, FileUse::read)};
    // Read into room of the file's size: a script of megabytes is held once, not copied as a
    // string grows.
    std::string text;
    struct stat st {};
    // The size is only a hint for the reservation; the loop below reads until read returns 0,
    // whatever fstat said.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because close may overwrite it.
            const int err = errno;
            ::close(fd);
            throw StartupError{"--keys: cannot read " + name + ": " + std::strerror(err)};
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return parse(std::move(text), name);
}

}  // namespace machine
