/*
 * Reads a key script in one pass and turns it into a flat list of steps, each carrying a line
 * number. load() reads a regular file whole and hands its text to parse(), which also takes text
 * directly. Inside parse() a few lambdas share the read position and the line count, and the main
 * loop picks a branch by an opening quote or by the token's lower-case form. A bad token or
 * argument throws StartupError, so a partly read script is never returned.
 */
#include "machine/pc/key_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "machine/boundary/config.h"
#include "machine/common/keys.h"
#include "machine/common/message_text.h"

namespace machine {

namespace {

// The name becomes part of a file path: with no separator allowed and "." and ".." refused, it
// cannot lead out of the snapshot folder.
bool validSnapName(const std::string& s) {
    if (s.empty() || s == "." || s == ".." || s.size() > KeyScript::maxSnapName) return false;
    for (unsigned char c : s) {
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.')) return false;
    }
    return true;
}

}  // namespace

KeyScript KeyScript::parse(const std::string& text, const std::string& sourceName) {
    KeyScript script;
    script.source = sourceName;
    int line = 1;
    std::size_t i = 0;
    auto fail = [&](const std::string& what) {
        throw StartupError{sourceName + ":" + std::to_string(line) + ": " + what};
    };
    // A token of megabytes is no key, name or text anyone types: refused before it costs a
    // step a byte.
    auto checkLength = [&](std::size_t start, std::size_t end) {
        if (end - start > maxToken) {
            fail("a token longer than " + std::to_string(maxToken) + " bytes: '" +
                 messageText(std::string_view(text).substr(start, end - start)) + "'");
        }
    };
    // Reads the next bare token; returns an empty string at the end of the text.
    auto skipSpace = [&] {
        while (i < text.size()) {
            char c = text[i];
            // A comment is skipped up to its newline, not past it, so the newline comes through
            // here and is counted.
            if (c == '\n') {
                ++line;
                ++i;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
            } else if (c == '#') {
                while (i < text.size() && text[i] != '\n') ++i;
            } else {
                break;
            }
        }
    };
    // Expects skipSpace to have run: on white space or "#" it returns an empty string, which the
    // callers refuse as a missing argument. A quote does not end a bare token, so Enter"abc" is
    // one unknown token, while "abc"Enter is a text and then a key.
    auto bareToken = [&] {
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
               text[i] != '#') {
            ++i;
        }
        checkLength(start, i);
        return text.substr(start, i - start);
    };
    while (true) {
        skipSpace();
        if (i >= text.size()) break;
        if (text[i] == '"') {
            // Whichever comes first, quote or newline, decides: a text must close on its own line,
            // and with no escape character it cannot hold a double quote.
            const std::size_t close = text.find_first_of("\"\n", i + 1);
            if (close == std::string::npos || text[close] == '\n') fail("unterminated text");
            checkLength(i + 1, close);
            // Each character becomes a step of its own, so "ab" gives two and "" gives none. A "#"
            // in here belongs to the text and starts no comment.
            for (std::size_t k = i + 1; k < close; ++k) {
                unsigned char c = static_cast<unsigned char>(text[k]);
                auto code = keyForChar(c);
                if (!code)
                    fail("no key types '" + messageText(std::string_view(&text[k], 1)) + "'");
                script.steps.push_back({ScriptStep::Kind::key, *code, 0, {}, line});
            }
            i = close + 1;
            continue;
        }
        std::string tok = bareToken();
        std::string lower;
        for (char c : tok) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "wait") {
            skipSpace();
            std::string arg = bareToken();
            double seconds = -1;
            auto [p, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), seconds);
            // from_chars stops at the first character it cannot use, so "5s" reads as 5 and is
            // refused because p is short of the end. It also accepts "nan", which would pass both
            // range comparisons; isfinite catches it.
            if (arg.empty() || ec != std::errc() || p != arg.data() + arg.size() ||
                !std::isfinite(seconds) || seconds < 0 || seconds > 1e6) {
                fail("wait needs a number of seconds, not '" + messageText(arg) + "'");
            }
            // 1.5 seconds are stored as 1,500,000,000 ns. The limit of 1e6 seconds keeps the
            // product at 1e15, well inside 64 bits.
            script.steps.push_back(
                {ScriptStep::Kind::wait, 0, static_cast<std::int64_t>(seconds * 1e9), {}, line});
        } else if (lower == "until") {
            skipSpace();
            // Without an opening quote close stays npos, which the next test refuses together with
            // an unclosed or an empty text.
            const std::size_t close = i < text.size() && text[i] == '"'
                                          ? text.find_first_of("\"\n", i + 1)
                                          : std::string::npos;
            if (close == std::string::npos || text[close] == '\n' || close == i + 1) {
                fail("until needs a \"TEXT\" to wait for");
            }
            checkLength(i + 1, close);
            std::string wanted = text.substr(i + 1, close - i - 1);
            i = close + 1;
            // An optional limit in seconds of host time.
            double seconds = 10;
            // The limit is optional, so the next token is read on trial. In until "OK" Enter the
            // word is no number, and the position goes back so that the main loop reads it as a
            // key. A token that is a number throughout is taken as the limit, and unlike wait it
            // may not be 0.
            std::size_t at = i;
            skipSpace();
            std::string arg = bareToken();
            double v = -1;
            auto [p, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), v);
            if (!arg.empty() && ec == std::errc() && p == arg.data() + arg.size()) {
                if (!std::isfinite(v) || v <= 0 || v > 1e6)
                    fail("until needs a limit of seconds above 0, not '" + messageText(arg) + "'");
                seconds = v;
            } else {
                i = at;  // not a number: the next token
            }
            script.steps.push_back({ScriptStep::Kind::until, 0,
                                    static_cast<std::int64_t>(seconds * 1e9), wanted, line});
        } else if (lower == "snap") {
            skipSpace();
            std::string arg = bareToken();
            if (!validSnapName(arg))
                fail("snap needs a name of at most " + std::to_string(maxSnapName) +
                     " letters, digits, - _ or ., not '" + messageText(arg) + "'");
            script.steps.push_back({ScriptStep::Kind::snap, 0, 0, arg, line});
        } else if (lower.rfind("key:", 0) == 0) {
            // A raw key code in hex, for keys no name covers (the keypad's 8 is key:4838).
            unsigned v = 0;
            std::string hex = lower.substr(4);
            auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
            // At most four digits, so the cast to 16 bits below loses nothing. A "0x" prefix is
            // refused: the number ends at the x.
            if (hex.empty() || hex.size() > 4 || ec != std::errc() ||
                p != hex.data() + hex.size()) {
                fail("unknown token '" + messageText(tok) + "'");
            }
            script.steps.push_back(
                {ScriptStep::Kind::key, static_cast<std::uint16_t>(v), 0, {}, line});
        } else if (auto code = keyByName(tok)) {
            script.steps.push_back({ScriptStep::Kind::key, *code, 0, {}, line});
        } else {
            fail("unknown token '" + messageText(tok) + "'");
        }
    }
    return script;
}

KeyScript KeyScript::load(const std::filesystem::path& file) {
    const std::string name = file.string();
    // Opened without blocking, so a FIFO or a device named by mistake is refused, not waited on
    // or read for ever.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw StartupError{"--keys: cannot read " + name};
    struct stat st {};
    // Asks about the open descriptor, not the path, so the file checked is the one read even if
    // the name is changed meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw StartupError{"--keys: " + name + " is not a regular file"};
    }
    std::string text;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal arrived before any data did; the read is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, as close() may overwrite errno.
            const int err = errno;
            ::close(fd);
            throw StartupError{"--keys: cannot read " + name + ": " + std::strerror(err)};
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The descriptor is closed by now, so a parse error can throw without leaking it.
    return parse(text, name);
}

}  // namespace machine
