// The emulated PC: memory, BIOS video state, keyboard buffer, real-time clock, vector table, the
// I/O port bus, the 8259 and the machine clock, with the host things its devices are bound to.
//
// One thread runs the PC. Each service the program calls is an instruction boundary, and so is
// each step of a delay or an idle wait: there the machine brings every device up to the current
// machine time and, with interrupts on and a request at the 8259, enters the handler, as the
// processor would between two instructions.
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/boundary/config.h"
#include "machine/boundary/device_clock.h"
#include "machine/boundary/display.h"
#include "machine/common/log_health.h"
#include "machine/common/pc_types.h"
#include "machine/devices/pic8259.h"
#include "machine/devices/port_bus.h"
#include "machine/devices/port_device.h"
#include "machine/devices/rtc.h"
#include "machine/pc/dos_files.h"
#include "machine/pc/key_script.h"
#include "machine/pc/keyboard.h"
#include "machine/pc/script_player.h"

namespace machine {

class AnsiConsole;

// Thrown on the program thread to end the program and unwind to main: dosExit, Ctrl-\, a
// signal, or the end of a key script. Programs never catch it. While it unwinds, services keep
// working (a program's guards put back what it took) and do not throw it again.
struct ProgramExit {
    int code;
    bool byProgram = false;  // dosExit, not a stop from outside
};

struct VideoState {
    std::uint8_t mode = 0x03;
    std::uint8_t cursorRow = 0, cursorColumn = 0;
    std::uint16_t cursorShape = 0x0607;
    // Mode 12h: 640 × 480, one palette index a pixel.
    static constexpr int vgaWidth = 640, vgaHeight = 480;
    std::vector<std::uint8_t> vgaPixels;
    std::uint64_t vgaGeneration = 0;
    // Which character the BIOS drew last in each 8 × 16 cell of mode 12h (see ScreenView).
    static constexpr int vgaTextColumns = 80, vgaTextRows = 30;
    std::array<std::uint16_t, vgaTextColumns * vgaTextRows> vgaGlyphs{};
};

class Machine : public DeviceClock {
  public:
    static constexpr std::size_t memorySize = 0x110000;  // 1 MB and the wrap above it

    explicit Machine(const MachineConfig& cfg, std::unique_ptr<Display> display = nullptr);
    ~Machine() override;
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

    // Machine time: nanoseconds since power-on, on the host clock or the virtual one.
    std::int64_t now() const override;
    std::int64_t coarseNow() const override;
    // Lets machine time pass: on the virtual clock it only advances time, on the host clock it
    // sleeps once the owed time exceeds a millisecond. Either way it goes in steps that end at
    // each device event on the way, each step a boundary.
    void spend(std::int64_t nanoseconds) override;
    void spendIterations(std::uint32_t iterations);
    void settle() override;

    // An instruction boundary, at the start of every service on the program thread: stop
    // requests, the key script, host input and the display refresh; then every device brought up
    // to date if something is due, then at most one interrupt. Answers whether a device moved or
    // a handler ran.
    bool boundary() {
        // The common case, nothing due: a few loads and compares, no call.
        if (((++boundaries_ & 63) == 0) || hostCheckDue_ || exiting_ || scriptWaitUntil() >= 0 ||
            stopCode_.load(std::memory_order_relaxed) != noStop ||
            activity_.load(std::memory_order_relaxed) || nextEvent_ != never ||
            (interruptsEnabled_ && pic_.requestPending()) || !onProgramThread()) {
            return boundarySlow();
        }
        return false;
    }
    // A poll that found nothing new: sleeps on the host clock until host input, news from the
    // host for a device, the next device event or a short timeout; lets machine time pass up to
    // the next device event on the virtual clock. It ends with a boundary.
    enum class IdleKind { poll, keyboard };
    void idle(IdleKind kind);
    void idle() override { idle(IdleKind::poll); }
    // Devices: the scheduler brings these up to date at boundaries.
    void addTimedDevice(TimedDevice* d);
    void removeTimedDevice(TimedDevice* d);
    void scheduleAt(std::int64_t t) override {
        if (t < nextEvent_) nextEvent_ = t;
    }
    // The host has news for a device (bytes arrived, a far end came or went): the next boundary
    // brings the devices up to date and a sleeping idle wait wakes. Safe from any thread; while
    // the flag is still up from an earlier call nothing more is done, so a stream of bytes costs
    // no system call each.
    void hostNews() override;

    // The program read a port (what a stuck run's message names).
    void notePortIn(std::uint16_t port) {
        if (script_) script_->notePortIn(port);
    }
    // Lines for standard error once the run is over (an until that timed out, a stuck run, a log
    // that lost rows).
    const std::vector<std::string>& endMessages() const { return endMessages_; }
    void addEndMessage(std::string line) { endMessages_.push_back(std::move(line)); }
    // Keyboard services: keys typed on the host wait in the machine's own queue and move into
    // the BIOS buffer as the program takes keys out; the script's keys are offered one at a time.
    void keyboardAsk();

    // Ends the program now, unwinding to run(): dosExit and stop requests.
    [[noreturn]] void exitProgram(ProgramExit e);
    // Ends the program at its next service call (safe from any thread and from signal handlers).
    void requestStop(int exitCode);
    bool stopRequested() const { return stopCode_.load() != noStop; }

    // Vector table and interrupt flag.
    pc::InterruptHandler vector(std::uint8_t n) const { return vectors_[n]; }
    void setVector(std::uint8_t n, pc::InterruptHandler h) { vectors_[n] = h; }
    void setInterruptsEnabled(bool on) { interruptsEnabled_ = on; }
    bool interruptsEnabled() const { return interruptsEnabled_; }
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
    void setMonoViewSource(ViewSource* source) { monoSource_ = source; }

    // The ANSI console on standard output; its state lasts as long as the machine.
    AnsiConsole& console();

    // What the adapter shows now.
    ScreenView currentView();
    void presentNow();
    // Writes NAME.txt, NAME.attr and NAME.png of the screen into the snapshot folder; one that
    // cannot be written is named after the run, which then ends with status 4.
    void snap(const std::string& name);

    // Runs entry on this thread as the program; answers its exit status. The display is taken
    // before and given back after, on every way out.
    int run(void (*entry)());
    void shutdown();

    // The thread the machine was bound on, which runs the program.
    bool onProgramThread() const { return pthread_equal(pthread_self(), programThread_) != 0; }

    // The last time of day read from the clock, so a repeated reading counts as an idle poll.
    std::uint32_t lastClockReading = 0xFFFFFFFF;

  private:
    friend void bind(Machine* m);
    bool boundarySlow();
    std::int64_t scriptWaitUntil() const { return script_ ? script_->waitUntil() : -1; }
    void serviceHost();
    void updateDevices(std::int64_t t);
    bool takeInterrupt();
    // Sleeps on the host until deadline (steady clock), host input, news or a stop.
    void waitHost(std::int64_t deadline);
    std::int64_t machineToHost(std::int64_t t) const { return t + hostStart_; }

    MachineConfig cfg_;
    std::unique_ptr<std::uint8_t[]> memory_;
    std::uint16_t equipment_;
    VideoState video_;
    KeyboardBuffer keyboard_;
    std::unique_ptr<Rtc> rtc_;
    std::unique_ptr<DosFiles> files_;
    PortBus ports_;
    Pic8259 pic_;
    std::unique_ptr<Display> display_;
    std::vector<std::unique_ptr<Device>> devices_;
    ViewSource* monoSource_ = nullptr;
    std::unique_ptr<AnsiConsole> console_;
    std::array<pc::InterruptHandler, 256> vectors_{};
    bool interruptsEnabled_ = true;
    std::uint8_t handlersRunning_ = 0;  // 8259 lines whose handler is on the stack
    std::vector<TimedDevice*> timed_;
    static constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
    std::int64_t nextEvent_ = never;
    std::deque<std::uint16_t> hostKeys_;
    std::uint32_t boundaries_ = 0;
    pthread_t programThread_{};
    bool hostCheckDue_ = true;
    bool exiting_ = false;  // a ProgramExit has been thrown
    std::string (*noteSource_)() = nullptr;

    static constexpr int noStop = -1000;
    std::atomic<int> stopCode_{noStop};
    int wakeFd_ = -1;
    alignas(64) std::atomic<bool> activity_{false};
    std::atomic<bool> sleeping_{false};  // idle() is in poll() or about to be

    // Clock
    // Written by the processor's thread only; the host's I/O thread reads it to stamp bytes.
    alignas(64) std::atomic<std::int64_t> virtualNow_{0};
    std::int64_t hostStart_ = 0;      // steady clock at power-on
    std::int64_t hostOwedUntil_ = 0;  // host delay target
    std::int64_t lastHostService_ = 0;
    std::int64_t lastPresent_ = -1'000'000'000;

    std::unique_ptr<ScriptPlayer> script_;
    std::vector<std::string> endMessages_;
    std::string snapFailure_;  // the first snapshot that could not be written
    std::FILE* trace_ = nullptr;
    LogHealth traceHealth_;
    bool shutDown_ = false;
};

// The text page as DOS leaves it: blank, light grey on black, over the adapter's whole memory.
void blankTextPage(std::uint8_t* page);
// Moves the text page's rows up by one; the new bottom row is blank in attribute.
void scrollTextPageUp(std::uint8_t* page, std::uint8_t attribute);

// The machine the services act on; set by Machine::run (and by tests that call routines).
Machine& current();
void bind(Machine* m);

}  // namespace machine
