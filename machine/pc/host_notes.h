// The notes the board's parts and the host parts behind them post for the user, collected from
// any thread and handed to the display on the program's thread.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/boundary/display.h"
#include "machine/common/thread_safety.h"

namespace machine {

class NoteBoard final : public HostNotes {
  public:
    // The longest note a poster may leave, in bytes; a longer one is cut at a character's start.
    static constexpr std::size_t longestNote = 200;

    // changed is called (on the posting thread, the board's lock not held) after a post that
    // changed what is shown, so that a sleeping wait ends and the display hears of it soon.
    explicit NoteBoard(std::function<void()> changed) : onChange_(std::move(changed)) {}

    // A control character becomes a space (a note may not move the terminal's cursor or end
    // its title); a repeat of the poster's note changes nothing.
    void post(std::string_view from, std::string_view text) override;
    // On the program's thread: what the display shows now, the posters' notes joined by " · ",
    // when it changed since the last take.
    std::optional<std::string> takeChanged();
    bool changed() const { return changed_.load(std::memory_order_relaxed); }

  private:
    struct Entry {
        std::string from, text;
    };
    Mutex mutex_;
    std::vector<Entry> entries_ GUARDED_BY(mutex_);
    std::atomic<bool> changed_{false};
    std::function<void()> onChange_;
};

}  // namespace machine
