// Instruction boundaries: the host looked after, the devices brought up to machine time, the
// interrupts that are pending taken; what the clock asks at each step of a wait; the keys.
#include "machine/pc/machine.h"

#include <exception>
#include <string>

#include "machine/common/host_clock.h"

namespace machine {

namespace {

constexpr std::int64_t ms = 1'000'000;

// Handlers entered one after another at one boundary before the program gets its turn again. The
// processor takes a request still pending straight after IRET, before the next instruction of
// the program; a bound keeps a line that never stops asking from starving the program, and is
// far below what a receive ring must hold between two of the program's reads.
constexpr int handlersInARow = 64;

// The processor's side of taking an interrupt: the flag off and the line marked busy while the
// handler runs, both put back however it ends. An interrupt is only taken with the flag on, so
// the IRET that ends the handler turns it back on.
struct HandlerFrame {
    Machine& machine;
    std::uint8_t& running;
    std::uint8_t bit;
    HandlerFrame(Machine& m, std::uint8_t& r, std::uint8_t b) : machine(m), running(r), bit(b) {
        machine.setInterruptsEnabled(false);
        running |= bit;
    }
    ~HandlerFrame() {
        machine.setInterruptsEnabled(true);
        running = static_cast<std::uint8_t>(running & ~bit);
    }
    HandlerFrame(const HandlerFrame&) = delete;
    HandlerFrame& operator=(const HandlerFrame&) = delete;
};
}  // namespace

void Machine::serviceHost() {
    int code = stop_.code();
    if (code != StopRequest::none) exitProgram(ProgramExit{code});
    // The host is looked at every hostLookEvery boundaries, and at the first after a sleep.
    bool hostDue = hostCheckDue_ || (boundaries_ & (hostLookEvery - 1)) == 0;
    std::int64_t t = 0;
    if (hostDue) {
        hostCheckDue_ = false;
        t = coarseSteadyNs();
        hostDue = t - lastHostService_ >= 5 * ms;
    }
    // Between two looks at the host the script has only a wait that ends on the virtual clock.
    if (script_ && (t != 0 || scriptWaitDue())) script_->atBoundary(t);
    if (hostDue) {
        lastHostService_ = t;
        // A bounded batch: a terminal that has hung up answers "quit" for ever. A sleep that
        // just ended has looked at the input already and found nothing.
        for (int n = 0; n < 256 && !inputQuiet_; ++n) {
            auto in = display_->pollInput();
            if (!in) break;
            if (in->kind == HostInput::Kind::quit) {
                requestStop(0);
                break;
            }
            // The command row's keys, and Shift-PgUp into the scrollback, never reach the program.
            if (commands_.hostInput(*in)) continue;
            if (in->kind != HostInput::Kind::key) in->code = HostCommands::pageUpCode;
            // A paste of any length waits here, not in the BIOS buffer's 15 slots.
            hostKeys_.push_back(in->code);
        }
        inputQuiet_ = false;
        if (auto note = notes_.takeChanged()) display_->note(*note);
        commands_.tick(t);
        if (t - lastPresent_ >= 30 * ms) presentNow();
        if (noteSource_ != nullptr) {
            std::string note = noteSource_();
            if (!note.empty()) logNote(note);
        }
    }
    code = stop_.code();
    if (code != StopRequest::none) exitProgram(ProgramExit{code});
}

bool Machine::boundarySlow() {
    if (!onProgramThread()) return false;
    // While the program unwinds, its clean-up (vectors, ports) must still reach the machine, and
    // no handler runs in the middle of it.
    const bool unwinding = exiting_ && std::uncaught_exceptions() > 0;
    if (!unwinding) serviceHost();
    bool moved = clock_.updateDevicesIfDue();
    if (!unwinding) {
        // takeInterrupt answers false once no request is left that it may take.
        for (int n = 0; n < handlersInARow && interruptsEnabled(); ++n) {
            if (n > 0) clock_.updateDevicesIfDue();
            if (!takeInterrupt()) break;
            moved = true;
        }
    }
    noteAttention();
    return moved;
}

bool Machine::takeInterrupt() {
    const int line = pic_.pendingLine();
    if (line < 0) return false;
    const auto bit = static_cast<std::uint8_t>(1u << line);
    // A handler that ended its interrupt and goes on is not entered again on top of itself: the
    // next request waits until it has returned.
    if ((handlersRunning_ & bit) != 0) return false;
    auto taken = pic_.acknowledge();
    pc::InterruptHandler h = vectors_[taken->vector];
    if (h == nullptr) {
        pic_.maskAndEnd(taken->line);
        return true;
    }
    HandlerFrame frame(*this, handlersRunning_, bit);
    h();
    return true;
}

bool Machine::deliverInterrupt(std::uint8_t n) {
    if (!interruptsEnabled()) return false;
    pc::InterruptHandler h = vectors_[n];
    if (h == nullptr) return false;
    HandlerFrame frame(*this, handlersRunning_, 0);
    h();
    return true;
}

void Machine::sleepEnded(bool input) {
    hostCheckDue_ = true;
    quick_.set(attentionFlag, true);
    inputQuiet_ = !input;
    if (input) lastHostService_ = 0;  // take the input at once
}

MachineClock::Paced::Script Machine::script() const {
    if (!script_) return {};
    return {!script_->done(), script_->waitUntil(), script_->untilActive()};
}

void Machine::keyboardAsk() {
    while (!hostKeys_.empty() && keyboard_.push(hostKeys_.front())) hostKeys_.pop_front();
    if (script_) {
        const bool wasEmpty = keyboard_.empty();
        script_->ask(keyboard_);
        // The key the script just offered may be the host's: the command key, or one for the
        // row it opened. It is taken back before the program sees it, as a key the program
        // took, and the script goes on.
        // The script is asked again at once: the host's keys take none of the program's asks.
        for (int n = 0;
             n < 64 && wasEmpty && keyboard_.size() == 1 && commands_.scriptKey(*keyboard_.peek());
             ++n) {
            keyboard_.pop();
            script_->ask(keyboard_);
        }
        noteAttention();  // the script may have begun a wait
    }
}

}  // namespace machine
