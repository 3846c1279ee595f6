/*
 * Feeds a key script to the program at the pace of its keyboard polls. An ask() that finds the
 * buffer empty runs the tokens up to the next key and pushes that key; a wait or an until that
 * holds run() up is resumed by a later ask() or by atBoundary(), which also watches for a program
 * that no longer asks. pos_ is the token in hand in all of this. Once done_ is set, ask(),
 * atBoundary() and programEnded() return at once, so a run takes a single closing snapshot.
 */
#include "machine/pc/script_player.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "machine/boundary/config.h"
#include "machine/boundary/display.h"
#include "machine/common/host_clock.h"

namespace machine {

ScriptPlayer::ScriptPlayer(const MachineClock& clock, ScriptHost& host, KeyScript script,
                           std::int64_t stuckAfterNs)
    : clock_(clock), host_(host), script_(std::move(script)), stuckAfterNs_(stuckAfterNs) {
    // A script taken up on a machine that has run before (Machine::takeScript) counts from now.
    lastAsk_ = clock_.coarseNow();
    idleSince_ = clock_.now();
}

// Finds out before the run whether its snapshots can be written, since a failure found at the end
// would cost the whole run. A file that does not exist yet passes, as the directory was found
// writable.
void ScriptPlayer::checkSnapshots(const std::filesystem::path& dir, const KeyScript& script) {
    std::error_code ec;
    // The error is not looked at here: the check that follows decides, and a directory that
    // already exists passes it.
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec)) {
        throw StartupError{"--snap-dir: cannot make " + dir.string()};
    }
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        throw StartupError{"--snap-dir: cannot write into " + dir.string() + ": " +
                           std::strerror(errno)};
    }
    // The closing snapshots of finish(), checkStuck() and a timed-out until, which no token of the
    // script names.
    std::vector<std::string> names = {"final", "stuck", "until-timeout"};
    for (const ScriptStep& s : script.steps) {
        if (s.kind == ScriptStep::Kind::snap) names.push_back(s.name);
    }
    for (const std::string& name : names) {
        for (const char* suffix : snapshotSuffixes) {
            const std::filesystem::path p = dir / (name + suffix);
            const auto st = std::filesystem::status(p, ec);
            if (!std::filesystem::exists(st)) continue;
            if (!std::filesystem::is_regular_file(st)) {
                throw StartupError{"--snap-dir: the snapshot " + p.string() +
                                   " stands on something that is not a regular file"};
            }
            if (::access(p.c_str(), W_OK) != 0) {
                throw StartupError{"--snap-dir: cannot write the snapshot " + p.string() + ": " +
                                   std::strerror(errno)};
            }
        }
    }
}

void ScriptPlayer::ask(KeyboardBuffer& keyboard) {
    if (done_) return;
    // Asked on every keyboard poll, and only a stuck run (seconds of machine time) looks at it:
    // the coarse clock will do, a fine reading a poll would cost more than the poll.
    lastAsk_ = clock_.coarseNow();
    pollCount_ = 0;
    if (!keyboard.empty()) return;
    if (keyOffered_) {
        // The program took the key and asks again: the script goes on.
        keyOffered_ = false;
        // Only now does the position leave the key: while it lay in the buffer, a stuck message
        // still named its line.
        ++pos_;
    }
    running_ = true;
    run();
    // Still running means that a wait or an until holds the script, so no key may be offered yet.
    if (done_ || running_) return;
    const auto& steps = script_.steps;
    if (pos_ < steps.size() && steps[pos_].kind == ScriptStep::Kind::key) {
        keyboard.push(steps[pos_].key);
        keyOffered_ = true;
    }
}

void ScriptPlayer::atBoundary(std::int64_t hostTime) {
    if (done_) return;
    // A script of nothing (only comments) is used up before the program has asked anything.
    if (script_.steps.empty()) {
        finish();
        return;
    }
    // A wait ends exactly on the virtual clock, on the host clock as the host is looked at.
    const bool due = waitUntil_ >= 0 &&
                     (clock_.virtualClock() ? clock_.now() >= waitUntil_
                                            : hostTime != 0 && clock_.coarseNow() >= waitUntil_);
    if (due || (hostTime != 0 && untilActive_)) run();
    // run() may just have ended the script, and a second ending must not follow.
    if (hostTime != 0 && !done_) {
        const int port = host_.takeLastPortIn();
        // Counts looks in a row that saw the same port: 60h, 60h, 61h gives 1, 2, 1, and a look
        // without a port gives 0.
        pollCount_ = port < 0 ? 0 : port == lastPortIn_ ? pollCount_ + 1 : 1;
        lastPortIn_ = port;
        checkStuck();
    }
}

void ScriptPlayer::programEnded() {
    if (done_) return;
    done_ = true;
    host_.snap("final");
}

bool ScriptPlayer::screenShows(const std::string& text) const {
    const std::vector<std::string> rows = host_.screenRows();
    return std::any_of(rows.begin(), rows.end(),
                       [&](const std::string& row) { return row.find(text) != std::string::npos; });
}

std::string ScriptPlayer::place(const ScriptStep& s) const {
    return script_.source + ":" + std::to_string(s.line);
}

void ScriptPlayer::endRun(int code, const std::string& snapName, const std::string& message) {
    // Set first, so that a later programEnded() does not add a final snapshot to a run that
    // failed.
    done_ = true;
    untilActive_ = false;
    waitUntil_ = -1;
    host_.snap(snapName);
    host_.stop(code, message);
}

void ScriptPlayer::run() {
    const auto& steps = script_.steps;
    // Tokens run only once an ask of the keyboard started them, up to the next key.
    while (running_ && pos_ < steps.size()) {
        const ScriptStep& s = steps[pos_];
        if (s.kind == ScriptStep::Kind::snap) {
            ++pos_;
            host_.snap(s.name);
        } else if (s.kind == ScriptStep::Kind::wait) {
            // The end is fixed on the first pass only; later passes find it set and do not prolong
            // the wait.
            if (waitUntil_ < 0) waitUntil_ = clock_.now() + s.waitNs;
            if (clock_.coarseNow() < waitUntil_) return;
            waitUntil_ = -1;
            // The stuck time counts from here: with a limit of 10 s, a 25 s wait would otherwise
            // count as stuck the moment it ended.
            idleSince_ = clock_.now();
            ++pos_;
        } else if (s.kind == ScriptStep::Kind::until) {
            if (!untilActive_) {
                untilActive_ = true;
                // Host time even on the virtual clock, because the text may depend on a far end
                // that keeps real time.
                untilDeadline_ = steadyNs() + s.waitNs;
            }
            // The screen is looked at before the deadline, so text that is there on the last look
            // still counts.
            if (!screenShows(s.name)) {
                if (steadyNs() < untilDeadline_) return;
                char limit[32];
                std::snprintf(limit, sizeof limit, "%g", static_cast<double>(s.waitNs) / 1e9);
                endRun(3, "until-timeout",
                       place(s) + ": until \"" + s.name + "\": not on the screen after " + limit +
                           " s");
                return;
            }
            untilActive_ = false;
            idleSince_ = clock_.now();
            ++pos_;
        } else {
            running_ = false;  // the key waits for the program to ask
            return;
        }
    }
    // Steps remain when a key stopped the loop. A script whose last token is a key therefore
    // finishes only when the program has taken it and asks again.
    if (pos_ < steps.size()) return;
    finish();
}

void ScriptPlayer::finish() {
    done_ = true;
    host_.snap("final");
    host_.stop(0, {});
}

void ScriptPlayer::checkStuck() {
    // A wait ends by itself and an until has its own deadline, so neither counts as stuck.
    if (waitUntil_ >= 0 || untilActive_ || pos_ >= script_.steps.size()) return;
    if (clock_.now() - std::max(lastAsk_, idleSince_) < stuckAfterNs_) return;
    const ScriptStep& s = script_.steps[pos_];
    std::string what = "the program has not asked the keyboard for " +
                       std::to_string(stuckAfterNs_ / 1'000'000'000) + " s of machine time";
    if (pollCount_ >= pollLooks) {
        char port[40];
        std::snprintf(port, sizeof port, "; it polls port %03Xh",
                      static_cast<unsigned>(lastPortIn_));
        what += port;
    }
    const std::string token = s.kind == ScriptStep::Kind::key ? "a key" : "the next token";
    endRun(3, "stuck", place(s) + ": " + token + " waits, but " + what);
}

}  // namespace machine
