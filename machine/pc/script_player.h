// The key script player: it carries out a script's tokens at the program's pace (when the program
// asks the keyboard, up to the next key), ends a wait at its machine time, lets the program run
// until a text stands on the screen, and ends a run that can never go on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "machine/pc/key_script.h"
#include "machine/pc/keyboard.h"
#include "machine/pc/machine_clock.h"

namespace machine {

// What the player asks of the machine it drives, besides the time.
class ScriptHost {
  public:
    // The rows of characters the screen shows, as code page 437 bytes: the text page's, or the
    // characters a graphics page still shows as drawn, in its text grid.
    virtual std::vector<std::string> screenRows() = 0;
    // Writes NAME.txt, NAME.attr and NAME.png of the screen.
    virtual void snap(const std::string& name) = 0;
    // Ends the run at the program's next service with exit status code; message, unless empty,
    // goes to standard error once the run is over.
    virtual void stop(int code, std::string message) = 0;
    // The port the program read last, or −1 when it has read none since the last call.
    virtual int takeLastPortIn() = 0;

  protected:
    ~ScriptHost() = default;
};

class ScriptPlayer {
  public:
    // stuckAfterNs: the machine time without an ask of the keyboard after which a run whose
    // script still holds tokens is stuck.
    ScriptPlayer(const MachineClock& clock, ScriptHost& host, KeyScript script,
                 std::int64_t stuckAfterNs);

    // Before the run: the snapshot folder is made if missing and must take files, and no
    // snapshot the script can write (its own, final, stuck, until-timeout) may stand on
    // something that is not a writable regular file. Throws StartupError naming it.
    static void checkSnapshots(const std::filesystem::path& dir, const KeyScript& script);

    bool done() const { return done_; }
    // The machine time at which the running wait ends, or −1.
    std::int64_t waitUntil() const { return waitUntil_; }
    // An until waits for its text: the virtual clock runs at the host's pace meanwhile.
    bool untilActive() const { return untilActive_; }

    // The program asks the keyboard: the tokens up to the next key run, then the key is offered.
    void ask(KeyboardBuffer& keyboard);
    // At a boundary. hostTime is the coarse steady clock when the host is looked at this time,
    // 0 otherwise; waits, untils and a stuck run are looked at then.
    void atBoundary(std::int64_t hostTime);
    // The program ended by itself: the last snapshot shows the page as it left it.
    void programEnded();

  private:
    void run();
    // The script is used up: the last snapshot, and the run ends with status 0.
    void finish();
    void checkStuck();
    bool screenShows(const std::string& text) const;
    std::string place(const ScriptStep& s) const;
    // Ends a run that cannot go on: a snapshot, a message for after the run, exit status code.
    void endRun(int code, const std::string& snapName, const std::string& message);

    const MachineClock& clock_;
    ScriptHost& host_;
    KeyScript script_;
    std::int64_t stuckAfterNs_;
    std::size_t pos_ = 0;
    std::int64_t waitUntil_ = -1;
    bool keyOffered_ = false;
    bool done_ = false;
    bool running_ = false;  // an ask started the tokens before the next key
    bool untilActive_ = false;
    std::int64_t untilDeadline_ = 0;  // steady clock
    std::int64_t lastAsk_ = 0, idleSince_ = 0;
    // What a stuck run's message names: the port the program read last before each look at the
    // host, and how many looks in a row since the last ask found it reading that port again. A
    // program that waits on a port's status is found there look after look; its reads cost
    // nothing to count.
    int lastPortIn_ = -1;
    int pollCount_ = 0;
    static constexpr int pollLooks = 3;
};

}  // namespace machine
