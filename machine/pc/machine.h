// The emulated PC: memory, BIOS video state, keyboard buffer, real-time clock, vector table, the
// I/O port bus and the 8259, assembled with the parts that keep time (MachineClock), run the
// program (RunSession) and play a key script (ScriptPlayer), and with the host things its devices
// are bound to: the host parts it is handed (machine/boundary/host.h) and the display.
//
// One thread runs the PC. Each service the program calls is an instruction boundary, and so is
// each step of a delay or an idle wait: there the machine brings every device up to the current
// machine time and, with interrupts on and a request at the 8259, enters the handler, as the
// processor would between two instructions.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/boundary/display.h"
#include "machine/boundary/host.h"
#include "machine/common/flag_word.h"
#include "machine/common/pc_types.h"
#include "machine/devices/pic8259.h"
#include "machine/devices/port_bus.h"
#include "machine/devices/port_device.h"
#include "machine/devices/rtc.h"
#include "machine/pc/console.h"
#include "machine/pc/dos_files.h"
#include "machine/pc/host_commands.h"
#include "machine/pc/host_notes.h"
#include "machine/pc/keyboard.h"
#include "machine/pc/machine_clock.h"
#include "machine/pc/port_trace.h"
#include "machine/pc/script_player.h"
#include "machine/pc/scrollback.h"
#include "machine/pc/stop_request.h"
#include "machine/pc/video.h"

namespace machine {

// Thrown on the program thread to end the program and unwind to main: dosExit, Ctrl-\, a
// signal, or the end of a key script. Programs never catch it. While it unwinds, services keep
// working (a program's guards put back what it took) and do not throw it again.
struct ProgramExit {
    int code;
    bool byProgram = false;  // dosExit, not a stop from outside
};

class Machine final : private MachineClock::Paced {
  public:
    static constexpr std::size_t memorySize = 0x110000;  // 1 MB and the wrap above it

    // The host parts must outlive the machine; those cfg does not use may be missing.
    Machine(const MachineConfig& cfg, const Host& host, std::unique_ptr<Display> display = nullptr);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const MachineConfig& config() const { return cfg_; }
    std::uint8_t* memory() { return memory_.get(); }
    std::uint8_t* segment(std::uint16_t seg) { return memory_.get() + (std::size_t{seg} << 4); }
    std::uint16_t equipment() const { return equipment_; }
    bool monoAdapter() const { return cfg_.adapter == Adapter::mono; }
    // The text page the adapter shows: B000h on the monochrome adapter, B800h on the colour one.
    std::uint8_t* textPage() {
        return segment(monoAdapter() ? pc::monoSegment : pc::colourSegment);
    }

    VideoState& video() { return video_; }
    KeyboardBuffer& keyboard() { return keyboard_; }
    Rtc& rtc() { return *rtc_; }
    DosFiles& files() { return *files_; }
    PortBus& ports() { return ports_; }
    Pic8259& pic() { return pic_; }
    Display& display() { return *display_; }
    // What the board was handed of the host (the fonts always there once it is made).
    const Host& host() const { return host_; }
    // The clock and scheduler the devices are bound to.
    MachineClock& clock() { return clock_; }

    // The clock's, for the services: machine time, delays and idle waits (see MachineClock).
    std::int64_t now() const { return clock_.now(); }
    std::int64_t coarseNow() const { return clock_.coarseNow(); }
    void spend(std::int64_t nanoseconds) { clock_.spend(nanoseconds); }
    void spendIterations(std::uint32_t iterations) { clock_.spendIterations(iterations); }
    void settle() { clock_.settle(); }
    using IdleKind = MachineClock::IdleKind;
    void idle(IdleKind kind) { clock_.idle(kind); }
    void idle() { clock_.idle(); }

    // An instruction boundary, at the start of every service on the program thread: stop
    // requests, the key script, host input and the display refresh; then every device brought up
    // to date if something is due, then the interrupts pending, one after another as the
    // processor takes them after IRET (a bounded run of them). Answers whether a device moved or
    // a handler ran.
    bool boundary() { return boundaryDue() ? boundarySlow() : false; }
    // The boundary in two halves, for the services that run most (a port access): the quick
    // look, which counts the boundary and answers whether anything is due, and when it is, the
    // rest. A service whose quick look finds nothing then needs no frame of its own.
    bool boundaryDue() {
        // The common case, nothing due: three loads and compares, no call. A stop comes as news
        // from the host; what the program's own thread makes due is in quick_. (Another
        // thread's call takes the slow way only to be turned back there.)
        return ((++boundaries_ & (hostLookEvery - 1)) == 0) || quickDue() || clock_.newsPending();
    }
    bool boundarySlow();

    // The program read a port (what a stuck run's message names).
    void notePortIn(std::uint16_t port) { lastPortIn_ = port; }
    // Lines for standard error once the run is over (an until that timed out, a stuck run, a log
    // that lost rows).
    const std::vector<std::string>& endMessages() const { return endMessages_; }
    void addEndMessage(std::string line) { endMessages_.push_back(std::move(line)); }
    // For a harness that runs a program again and again on one machine (a fuzz target), each
    // time with a script of its own: once it has caught the ProgramExit of the last time, the
    // machine plays script from here on, the stop and the exit of that time forgotten and the
    // keyboard empty. The snapshots' folder is not looked at again.
    void takeScript(KeyScript script);
    // Keyboard services: keys typed on the host wait in the machine's own queue and move into
    // the BIOS buffer as the program takes keys out; the script's keys are offered one at a time.
    void keyboardAsk();

    // Ends the program now, unwinding to run(): dosExit and stop requests.
    [[noreturn]] void exitProgram(ProgramExit e);
    // Ends the program at its next service call (safe from any thread and from signal handlers).
    void requestStop(int exitCode) { stop_.request(exitCode); }
    bool stopRequested() const { return stop_.requested(); }

    // Vector table and interrupt flag.
    pc::InterruptHandler vector(std::uint8_t n) const { return vectors_[n]; }
    void setVector(std::uint8_t n, pc::InterruptHandler h) { vectors_[n] = h; }
    void setInterruptsEnabled(bool on) { quick_.set(interruptFlag, on); }
    bool interruptsEnabled() const { return quick_.test(interruptFlag); }
    // Enters the handler of vector n now, as the processor takes an interrupt (the flag off
    // while it runs, back as it was after), when interrupts are on. Answers whether it ran. For
    // a device outside the 8259 (a test's stand-in card).
    bool deliverInterrupt(std::uint8_t n);

    // Devices: the machine owns them for the run and shuts them down on every way out.
    template <class D, class... Args>
    D& addDevice(Args&&... args) {
        auto d = std::make_unique<D>(std::forward<Args>(args)...);
        D& ref = *d;
        devices_.push_back(std::move(d));
        return ref;
    }
    // The device of type D the machine owns, or nullptr.
    template <class D>
    D* findDevice() {
        for (auto& d : devices_) {
            if (auto* p = dynamic_cast<D*>(d.get())) return p;
        }
        return nullptr;
    }
    // A line for the devices' logs (the serial log), from the program's front end; the source is
    // asked at the host's pace while the program runs.
    void logNote(std::string_view text);
    void setNoteSource(std::string (*source)()) { noteSource_ = source; }
    // Where the board's parts and the host parts behind them post notes for the user, from any
    // thread (machine/boundary/display.h); the display shows them at the next look at the host.
    HostNotes& notes() { return notes_; }
    void setMonoViewSource(ViewSource* source) { monoSource_ = source; }

    // The ANSI console on standard output; its state lasts as long as the machine.
    AnsiConsole& console() { return console_; }

    // What the display shows now: the adapter's view, or what the host's command row put over it
    // (its list of commands, the scrollback).
    ScreenView currentView();
    // What the adapter shows now, whatever lies over it.
    ScreenView programView();
    // The rows a scroll of the whole page moved off its top, and the host's command row.
    const Scrollback& scrollback() const { return scrollback_; }
    HostCommands& hostCommands() { return commands_; }
    // The serial host part's commands on the selected line, for the command row (or null).
    void setLineCommands(LineCommands* commands) { commands_.setLineCommands(commands); }
    void presentNow();
    // Writes NAME.txt, NAME.attr and NAME.png of the screen into the snapshot folder; one that
    // cannot be written is named after the run, which then ends with status 4.
    void snap(const std::string& name);

    // Runs entry on this thread as the program; answers its exit status. The display is taken
    // before and given back after, and the stop signals caught meanwhile, on every way out.
    int run(const std::function<void()>& entry);
    void shutdown();

    // The thread the machine was bound on, which runs the program.
    // (Two thread-local loads, for every boundary: the machine this thread bound last, and
    // which binding that was, so that a machine bound again on another thread is not this one's.)
    bool onProgramThread() const { return boundHere_ == this && bindingHere_ == binding_; }

    // The last time of day read from the clock, so a repeated reading counts as an idle poll.
    std::uint32_t lastClockReading = 0xFFFFFFFF;

  private:
    friend void bind(Machine* m);
    class ScriptSide;
    std::int64_t scriptWaitUntil() const { return script_ ? script_->waitUntil() : -1; }
    // Whether a boundary has the script's wait to end: on the virtual clock once its time has
    // come; on the host clock the wait is looked at with the host (see hostLookEvery).
    bool scriptWaitDue() const {
        const std::int64_t w = scriptWaitUntil();
        return w >= 0 && clock_.virtualClock() && clock_.now() >= w;
    }
    void serviceHost();
    bool takeInterrupt();

    // What the clock asks at each step of a delay or a wait.
    bool runBoundary() override { return boundary(); }
    void showScreen() override { presentNow(); }
    int hostInputFd() override { return display_->inputFd(); }
    // ncurses reads the terminal's keys from its descriptor as they come; a window's toolkit
    // reads the desktop's events ahead into queues of its own, which the descriptor does not show.
    bool hostInputWhole() const override { return cfg_.display != DisplayKind::window; }
    void sleepEnded(bool input) override;
    void waitFailed() override { requestStop(1); }
    bool stopPending() const override { return stop_.requested(); }
    Script script() const override;

    MachineConfig cfg_;
    Host host_;
    Scrollback scrollback_{cfg_.scrollbackRows};
    HostCommands commands_{*this, scrollback_};
    std::unique_ptr<std::uint8_t[]> memory_;
    std::uint16_t equipment_;
    VideoState video_;
    KeyboardBuffer keyboard_;
    MachineClock clock_;
    StopRequest stop_;
    NoteBoard notes_{[this] { clock_.hostNews(); }};
    std::unique_ptr<Rtc> rtc_;
    std::unique_ptr<DosFiles> files_;
    PortBus ports_;
    Pic8259 pic_;
    std::unique_ptr<Display> display_;
    std::vector<std::unique_ptr<Device>> devices_;
    // The board's own commands on the serial line, when nothing fuller was handed in; made after
    // the devices, which it reads, and let go before them.
    std::unique_ptr<LineCommands> boardLineCommands_;
    ViewSource* monoSource_ = nullptr;
    AnsiConsole console_;
    std::array<pc::InterruptHandler, 256> vectors_{};
    std::uint8_t handlersRunning_ = 0;  // 8259 lines whose handler is on the stack
    std::deque<std::uint16_t> hostKeys_;
    std::uint32_t boundaries_ = 0;
    // The boundaries between two looks at the host (a power of two). Each look reads the clock,
    // which a stream of bytes, a few boundaries a byte, would otherwise pay for more than for the
    // bytes themselves; a few hundred boundaries are microseconds.
    static constexpr std::uint32_t hostLookEvery = 256;
    int lastPortIn_ = -1;        // the port read last, −1 once the script has taken it
    std::uint64_t binding_ = 0;  // which bind() made this machine's thread the program's
    static inline thread_local const Machine* boundHere_ = nullptr;
    static inline thread_local std::uint64_t bindingHere_ = 0;
    bool hostCheckDue_ = true;
    bool inputQuiet_ = false;  // the sleep that ended last found no host input
    bool exiting_ = false;     // a ProgramExit has been thrown
    // What a boundary's quick look must see, in one word: whether the next boundary must look
    // closer (attention: the host is due, the program unwinds, or the script waits on the
    // virtual clock; put right wherever one of them may have changed), a device event scheduled
    // (kept by the clock), the 8259's INT output (kept by the 8259) and the processor's
    // interrupt flag. A request whose line's handler is running is turned back by the slow half.
    static constexpr std::uint32_t attentionFlag = 1, eventFlag = 2, intrFlag = 4,
                                   interruptFlag = 8;
    FlagWord quick_;
    // The due states are a 16-entry table indexed by the word: a fifth flag would index past it
    // and read as "not due".
    static_assert((attentionFlag | eventFlag | intrFlag | interruptFlag) < 16,
                  "the quick look's table has an entry for every state of four flags");
    bool quickDue() const {
        // Due unless the word is one of: nothing, INT alone, the interrupt flag alone.
        constexpr std::uint32_t due = 0xFFFFu & ~(1u << 0 | 1u << intrFlag | 1u << interruptFlag);
        return ((due >> quick_.bits()) & 1u) != 0;
    }
    void noteAttention() {
        quick_.set(attentionFlag,
                   hostCheckDue_ || exiting_ || (clock_.virtualClock() && scriptWaitUntil() >= 0));
    }
    std::string (*noteSource_)() = nullptr;

    // The host's side of the boundary: when it was last looked at, when the screen was shown.
    std::int64_t lastHostService_ = 0;
    std::int64_t lastPresent_ = -1'000'000'000;

    std::unique_ptr<ScriptSide> scriptSide_;
    std::unique_ptr<ScriptPlayer> script_;
    std::vector<std::string> endMessages_;
    std::unique_ptr<PortTrace> trace_;
    std::string snapFailure_;  // the first snapshot that could not be written
    bool shutDown_ = false;
};

// The machine the services act on; set by Machine::run (and by tests that call routines).
// Every service asks for it first, so it is read in place.
namespace detail {
inline Machine* boundMachine = nullptr;
}
inline Machine& current() {
    return *detail::boundMachine;
}
void bind(Machine* m);

}  // namespace machine
