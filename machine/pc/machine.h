// The emulated PC: memory, BIOS video state, keyboard buffer, real-time clock, vector table, the
// I/O port bus and the machine clock, with the host things its devices are bound to.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "machine/devices/port_bus.h"
#include "machine/devices/port_device.h"
#include "machine/host/config.h"
#include "machine/host/display.h"
#include "machine/pc/dos_files.h"
#include "machine/pc/key_script.h"
#include "machine/pc/keyboard.h"
#include "machine/pc/rtc.h"
#include "machine/services.h"

namespace machine {

class AnsiConsole;

// Thrown on the program thread to end the program and unwind to main: dosExit, Ctrl-\, a
// signal, or the end of a key script. Programs never catch it. While it unwinds, services keep
// working (a program's guards put back what it took) and do not throw it again.
struct ProgramExit {
    int code;
    bool byProgram = false;  // dosExit, not a stop from outside
};

// Who may show a graphics page in place of the text page (the Hercules card does).
class ViewSource {
  public:
    virtual ~ViewSource() = default;
    // Fills view and answers true when this source decides what the adapter shows now.
    virtual bool currentView(ScreenView& view) = 0;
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

class Machine {
  public:
    static constexpr std::size_t memorySize = 0x110000;  // 1 MB and the wrap above it

    explicit Machine(const MachineConfig& cfg, std::unique_ptr<Display> display = nullptr);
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
    Display& display() { return *display_; }

    // Machine time: nanoseconds since power-on, on the host clock or the virtual one.
    std::int64_t now() const;
    // Lets machine time pass: on the virtual clock it only advances time, on the host clock it
    // sleeps once the owed time exceeds a millisecond.
    void spend(std::int64_t nanoseconds);
    void spendIterations(std::uint32_t iterations);
    // On the host clock, sleeps until the time owed by earlier spends has really passed, so a
    // real device sees the program's pauses in full; on the virtual clock it does nothing.
    void settle();

    // Called at the start of every service on the program thread: stop requests, the key script,
    // host input and the display refresh.
    void tick();
    // A poll that found nothing new: sleeps briefly on the host clock (waking early for host
    // input or wake()), lets a little machine time pass on the virtual clock.
    enum class IdleKind { poll, keyboard };
    void idle(IdleKind kind);
    // A device saw something happen (a byte arrived, an interrupt was taken): the next idle
    // poll does not sleep, and a sleeping one wakes. Safe from any thread; while the flag is
    // still up from an earlier call nothing more is done, so a stream of bytes costs no system
    // call each.
    void wake();

    // The processor's progress: a count of the services the program has called (tick, idle).
    // A device thread that delivers interrupts looks at it so as not to run ahead of the
    // processor, which on the PC would run the main flow between interrupts.
    std::uint64_t progress() const { return progress_.load(); }
    // Device thread: waits until the count has moved past seen or timeoutNs of host time have
    // gone by; answers whether it moved.
    bool awaitProgress(std::uint64_t seen, std::int64_t timeoutNs);

    // Keyboard services: the script's keys are offered here, one at a time.
    void keyboardAsk();

    // Ends the program at its next service call (safe from any thread and from signal handlers).
    void requestStop(int exitCode);
    bool stopRequested() const { return stopCode_.load() != noStop; }

    // Vector table and interrupt flag.
    pc::InterruptHandler vector(std::uint8_t n) const { return vectors_[n].load(); }
    void setVector(std::uint8_t n, pc::InterruptHandler h) { vectors_[n].store(h); }
    void setInterruptsEnabled(bool on) { interruptsEnabled_.store(on); }
    bool interruptsEnabled() const { return interruptsEnabled_.load(); }
    // Enters the handler of vector n on the calling (device) thread when interrupts are on.
    // Answers whether the handler ran.
    bool deliverInterrupt(std::uint8_t n);

    // Devices: the machine owns them for the run and shuts them down on every way out.
    template <class D, class... Args>
    D& addDevice(Args&&... args) {
        auto d = std::make_unique<D>(std::forward<Args>(args)...);
        D& ref = *d;
        devices_.push_back(std::move(d));
        return ref;
    }
    void setMonoViewSource(ViewSource* source) { monoSource_ = source; }

    // The ANSI console on standard output; its state lasts as long as the machine.
    AnsiConsole& console();

    // What the adapter shows now.
    ScreenView currentView();
    void presentNow();
    // Writes NAME.txt, NAME.attr and NAME.png of the screen into the snapshot folder.
    void snap(const std::string& name);

    // Runs entry on this thread as the program; answers its exit status. The display is taken
    // before and given back after, on every way out.
    int run(void (*entry)());
    void shutdown();

    bool onProgramThread() const;

    // The last time of day read from the clock, so a repeated reading counts as an idle poll.
    std::uint32_t lastClockReading = 0xFFFFFFFF;

  private:
    void runScript();

    MachineConfig cfg_;
    std::unique_ptr<std::uint8_t[]> memory_;
    std::uint16_t equipment_;
    VideoState video_;
    KeyboardBuffer keyboard_;
    std::unique_ptr<Rtc> rtc_;
    std::unique_ptr<DosFiles> files_;
    PortBus ports_;
    std::unique_ptr<Display> display_;
    std::vector<std::unique_ptr<Device>> devices_;
    ViewSource* monoSource_ = nullptr;
    std::unique_ptr<AnsiConsole> console_;
    std::array<std::atomic<pc::InterruptHandler>, 256> vectors_{};
    // Written on one thread and read on the other for every interrupt or every service: each
    // on a cache line of its own.
    alignas(64) std::atomic<bool> interruptsEnabled_{true};

    static constexpr int noStop = -1000;
    std::atomic<int> stopCode_{noStop};
    int wakeFd_ = -1;
    alignas(64) std::atomic<bool> activity_{false};
    std::atomic<bool> sleeping_{false};  // idle() is in poll() or about to be

    void noteProgress();
    alignas(64) std::atomic<std::uint64_t> progress_{0};
    std::atomic<bool> progressWaiter_{false};
    std::mutex progressMutex_;
    std::condition_variable progressMoved_;

    // Clock
    alignas(64) std::atomic<std::int64_t> virtualNow_{0};  // the device thread reads it for pacing
    std::int64_t hostStart_ = 0;                           // steady clock at power-on
    std::int64_t hostOwedUntil_ = 0;                       // host delay target
    std::int64_t lastHostService_ = 0;
    std::int64_t lastPresent_ = -1'000'000'000;

    std::unique_ptr<KeyScript> script_;
    std::size_t scriptPos_ = 0;
    std::int64_t waitUntil_ = -1;
    bool keyOffered_ = false;
    bool scriptDone_ = false;
    std::FILE* trace_ = nullptr;
    bool shutDown_ = false;
};

// The machine the services act on; set by Machine::run (and by tests that call routines).
Machine& current();
void bind(Machine* m);

}  // namespace machine
