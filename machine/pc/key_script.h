// Key scripts: how tests, benchmarks and users drive a program without a person.
//   tokens separated by white space; "#" starts a comment to the end of the line;
//   key names (Enter, Esc, Up, F2, … any case, and their usual other names: Return, Escape,
//   PageUp, …), "double-quoted text" (each character typed as its key), "key:HHHH" (a raw key
//   code in hex), "wait S" (S seconds of machine time, decimals allowed), "snap NAME",
//   'until "TEXT" [S]' (run until TEXT stands on the text page, at most S seconds of host
//   time, 10 unless given).
// The script moves on when the program asks the keyboard: there the tokens up to the next key
// are carried out, then that key is offered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>

namespace machine {

struct ScriptStep {
    enum class Kind { key, wait, snap, until } kind;
    std::uint16_t key = 0;
    std::int64_t waitNs = 0;  // wait: machine time; until: the limit in host time
    std::string name;         // snap: the name; until: the text
    int line = 0;             // where the token stands in the script
};

// Where the reading of a script's text stands: the byte, its line, and inside a quoted text the
// next character to type and the closing quote.
struct ScriptReader {
    std::size_t at = 0;
    int line = 1;
    std::size_t typing = 0, textEnd = 0;  // typing < textEnd while a text is being typed

    // The next step of text into step; false at its end. Throws StartupError naming source, the
    // line and the token.
    bool next(std::string_view text, std::string_view source, ScriptStep& step);

  private:
    void skipSpace(std::string_view text);
    std::string_view bareToken(std::string_view text, std::string_view source);
};

// A script's steps, made from its text as they are read: the script is held as its text alone,
// however many keys it types (a text of 4,000 characters is 4,000 keys), so a script of
// megabytes takes about its own size in memory. The step asked last and the one after it cost
// one token's reading; going back reads again from the start.
class ScriptSteps {
  public:
    class iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = ScriptStep;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(const ScriptSteps* steps, std::size_t index) : steps_(steps), index_(index) {}
        ScriptStep operator*() const { return (*steps_)[index_]; }
        iterator& operator++() {
            ++index_;
            return *this;
        }
        void operator++(int) { ++index_; }
        bool operator==(const iterator& o) const { return index_ == o.index_; }

      private:
        const ScriptSteps* steps_ = nullptr;
        std::size_t index_ = 0;
    };

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    ScriptStep operator[](std::size_t index) const;
    // Throws std::out_of_range past the last step.
    ScriptStep at(std::size_t index) const;
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, count_}; }

  private:
    friend struct KeyScript;
    std::string text_;
    std::size_t count_ = 0;
    // The step read last, at index read_ - 1, and where the reading stands after it.
    mutable ScriptReader reader_;
    mutable ScriptStep last_{};
    mutable std::size_t read_ = 0;
};

struct KeyScript {
    ScriptSteps steps;
    std::string source;  // the file, or "keys"
    // The longest token (a key name, a number, a "text"); a snapshot's name leaves room in a
    // file name for the longest of its suffixes (".attr").
    static constexpr std::size_t maxToken = 4096;
    static constexpr std::size_t maxSnapName = 250;
    // The whole text is read once here: throws StartupError naming the source, the line and the
    // token (its control bytes escaped, a long one cut).
    static KeyScript parse(std::string text, const std::string& sourceName);
    // The script in a regular file; throws StartupError for one that cannot be read or is not
    // a regular file (a FIFO, a device, a folder), in the words of every file the user names.
    static KeyScript load(const std::filesystem::path& file);
};

}  // namespace machine
