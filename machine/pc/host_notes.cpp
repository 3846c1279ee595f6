/*
 * Keeps at most one cleaned note per poster and joins them into a single line for the display. A
 * post edits the list under the mutex and raises the changed flag, then runs the callback once the
 * lock is gone; takeChanged lowers the flag and builds the joined text.
 */
#include "machine/pc/host_notes.h"

#include <algorithm>

namespace machine {

namespace {

std::string cleanNote(std::string_view text) {
    // One byte beyond the limit is kept so that out[longestNote] tells whether the cut would split
    // a character.
    std::string out(text.substr(0, NoteBoard::longestNote + 1));
    if (out.size() > NoteBoard::longestNote) {
        // Cut before the character that would not fit whole (UTF-8 continuation bytes).
        std::size_t at = NoteBoard::longestNote;
        while (at > 0 && (static_cast<unsigned char>(out[at]) & 0xC0) == 0x80) --at;
        out.resize(at);
    }
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
}

}  // namespace

void NoteBoard::post(std::string_view from, std::string_view text) {
    std::string clean = cleanNote(text);
    {
        MutexLock lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.from == from; });
        if (it == entries_.end()) {
            if (clean.empty()) return;
            entries_.push_back({std::string(from), std::move(clean)});
        } else if (clean.empty()) {
            entries_.erase(it);
        } else if (it->text == clean) {
            return;
        } else {
            it->text = std::move(clean);
        }
        changed_.store(true);
    }
    if (onChange_) onChange_();
}

std::optional<std::string> NoteBoard::takeChanged() {
    // The flag is lowered before the list is read: a post landing in between raises it again, so
    // its text is at worst returned twice, not lost.
    if (!changed_.exchange(false)) return std::nullopt;
    MutexLock lock(mutex_);
    std::string shown;
    for (const Entry& e : entries_) {
        if (!shown.empty()) shown += " · ";
        shown += e.text;
    }
    return shown;
}

}  // namespace machine
