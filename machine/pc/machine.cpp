#include "machine/pc/machine.h"

#include <cstring>
#include <utility>

#include "machine/boundary/display.h"
#include "machine/boundary/text_page.h"
#include "machine/common/host_clock.h"
#include "machine/pc/board_line_commands.h"
#include "machine/pc/install.h"
#include "machine/pc/serial_host.h"
#include "machine/pc/vga_palette.h"

namespace machine {

namespace {

// Host local time as seconds since the epoch, counted as if local time were UTC.
std::int64_t hostLocalSeconds() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return localSeconds(tm);
}

// Stands in when no display is handed over, so display_ is never null and is used without a check.
class NullDisplay : public Display {
  public:
    void present(const ScreenView&) override {}
};

}  // namespace

// The key script's view of the machine besides the clock: the text page, snapshots and a stop.
class Machine::ScriptSide final : public ScriptHost {
  public:
    explicit ScriptSide(Machine& m) : m_(m) {}
    std::vector<std::string> screenRows() override {
        // The program's page, whatever the host's command row lays over it.
        const ScreenView view = m_.programView();
        if (view.kind != ScreenView::Kind::graphics || m_.host().screenText == nullptr) {
            const std::uint8_t* page = m_.textPage();
            std::vector<std::string> rows;
            for (int r = 0; r < text::rowCount; ++r) {
                std::string& row = rows.emplace_back(text::columnCount, ' ');
                for (int c = 0; c < text::columnCount; ++c) {
                    row[static_cast<std::size_t>(c)] = static_cast<char>(page[text::cellAt(r, c)]);
                }
            }
            return rows;
        }
        // An until looks at every look at the host: a page read once a drawing of it will do.
        if (view.generation == 0 || view.pixels != graphicsPixels_ ||
            view.generation != graphicsGeneration_) {
            graphicsRows_ = m_.host().screenText->rows(view);
            graphicsPixels_ = view.generation == 0 ? nullptr : view.pixels;
            graphicsGeneration_ = view.generation;
        }
        return graphicsRows_;
    }
    void snap(const std::string& name) override { m_.snap(name); }
    void stop(int code, std::string message) override {
        if (!message.empty()) m_.addEndMessage(std::move(message));
        m_.requestStop(code);
    }
    int takeLastPortIn() override { return std::exchange(m_.lastPortIn_, -1); }

  private:
    Machine& m_;
    // The rows of the graphics page read last, and which drawing of which page they are of.
    std::vector<std::string> graphicsRows_;
    const std::uint8_t* graphicsPixels_ = nullptr;
    std::uint64_t graphicsGeneration_ = 0;
};

void bind(Machine* m) {
    detail::boundMachine = m;
    static std::atomic<std::uint64_t> bindings{0};
    if (m != nullptr) {
        // Each binding gets a new number from 1 up. If thread A binds a machine as 1 and thread B
        // binds it again as 2, A still holds the pointer but its 1 no longer matches, so
        // onProgramThread() is false there. Binding null clears only the global pointer.
        m->binding_ = ++bindings;
        Machine::boundHere_ = m;
        Machine::bindingHere_ = m->binding_;
    }
}

Machine::Machine(const MachineConfig& cfg, const Host& host, std::unique_ptr<Display> display)
    : cfg_(cfg),
      host_(host),
      memory_(new std::uint8_t[memorySize]()),
      equipment_(cfg.adapter == Adapter::mono ? 0x0030 : 0x0020),
      clock_(*this, cfg.virtualClock, cfg.speed, cfg.programName),
      stop_(clock_),
      display_(display ? std::move(display) : std::make_unique<NullDisplay>()),
      console_(textPage(), video_, monoAdapter(), *display_) {
    quick_.set(attentionFlag | interruptFlag, true);
    pic_.connectOutput({&quick_, intrFlag});
    clock_.connectEventFlag({&quick_, eventFlag});
    video_.vgaPixels.assign(VideoState::vgaWidth * VideoState::vgaHeight, 0);
    // The screen as DOS leaves it: blank, light grey on black, cursor at the top left.
    for (std::uint16_t seg : {pc::monoSegment, pc::colourSegment}) blankTextPage(segment(seg));
    video_.mode = monoAdapter() ? 0x07 : 0x03;
    video_.scrollback = &scrollback_;
    commands_.setLineKeys(cfg_.serialCards);
    video_.cursorShape = monoAdapter() ? 0x0B0C : 0x0607;

    if (cfg_.virtualClock) {
        const std::int64_t start = localSeconds(cfg_.virtualStart);
        rtc_ =
            std::make_unique<Rtc>([this, start] { return start + now() / 1'000'000'000; }, nullptr);
    } else {
        rtc_ = std::make_unique<Rtc>(hostLocalSeconds,
                                     hostPart(host_.folders, "folders").rtcBattery());
    }

    files_ = std::make_unique<DosFiles>(hostPart(host_.folders, "folders").driveC(cfg_.driveC));

    if (cfg_.tracePorts) trace_ = std::make_unique<PortTrace>(*cfg_.tracePorts, ports_);

    if (cfg_.keys || !cfg_.keysText.empty()) {
        KeyScript script =
            cfg_.keys ? KeyScript::load(*cfg_.keys) : KeyScript::parse(cfg_.keysText, "keys");
        ScriptPlayer::checkSnapshots(cfg_.snapDir, script);
        scriptSide_ = std::make_unique<ScriptSide>(*this);
        script_ = std::make_unique<ScriptPlayer>(clock_, *scriptSide_, std::move(script),
                                                 cfg_.scriptTimeoutNs);
    }

    // The 8259 is on the board, with the mask the BIOS leaves.
    ports_.attach(&pic_, Pic8259::commandPort, 2);
    installGraphics(*this);
    if (cfg_.adcCard) installAdcCard(*this);
    if (cfg_.serialCards) installSerialCards(*this);
    // The command row's line commands: the board's own (the modem lines) unless the serial host
    // part handed the machine fuller ones.
    if (SerialHost* serial = findDevice<SerialHost>();
        serial != nullptr && !commands_.hasLineCommands()) {
        boardLineCommands_ = std::make_unique<BoardLineCommands>(*serial);
        commands_.setLineCommands(boardLineCommands_.get());
    }
}

Machine::~Machine() {
    shutdown();
    // Another machine may have been bound since; its binding is left alone.
    if (detail::boundMachine == this) detail::boundMachine = nullptr;
}

void Machine::logNote(std::string_view text) {
    for (auto& d : devices_) d->logNote(text);
}

ScreenView Machine::currentView() {
    if (const std::uint8_t* over = commands_.overlay()) {
        ScreenView v;
        v.textColours = textPalette();
        v.kind = ScreenView::Kind::text;
        v.cells = over;
        v.mono = monoAdapter();
        return v;
    }
    return programView();
}

ScreenView Machine::programView() {
    ScreenView v;
    v.textColours = textPalette();
    v.cursorRow = video_.cursorRow;
    v.cursorColumn = video_.cursorColumn;
    v.cursorVisible = (video_.cursorShape & 0x2000) == 0;
    v.cursorStart = static_cast<std::uint8_t>((video_.cursorShape >> 8) & 0x1F);
    v.cursorEnd = static_cast<std::uint8_t>(video_.cursorShape & 0x1F);
    if (monoAdapter()) {
        if (monoSource_ != nullptr && monoSource_->currentView(v)) return v;
        v.kind = ScreenView::Kind::text;
        v.cells = segment(pc::monoSegment);
        v.mono = true;
        return v;
    }
    if (video_.mode == 0x12) {
        v.kind = ScreenView::Kind::graphics;
        v.width = VideoState::vgaWidth;
        v.height = VideoState::vgaHeight;
        v.pixels = video_.vgaPixels.data();
        v.palette = vgaDefaultPalette;
        v.generation = video_.vgaGeneration;
        v.glyphs = video_.vgaGlyphs.data();
        v.glyphColumns = VideoState::vgaTextColumns;
        v.glyphRows = VideoState::vgaTextRows;
        v.cursorVisible = false;
        return v;
    }
    v.kind = ScreenView::Kind::text;
    v.cells = segment(pc::colourSegment);
    return v;
}

void Machine::presentNow() {
    display_->present(currentView());
    lastPresent_ = coarseSteadyNs();
}

void Machine::takeScript(KeyScript script) {
    stop_.clear();
    exiting_ = false;
    keyboard_.clear();
    hostKeys_.clear();
    endMessages_.clear();
    if (!scriptSide_) scriptSide_ = std::make_unique<ScriptSide>(*this);
    script_ = std::make_unique<ScriptPlayer>(clock_, *scriptSide_, std::move(script),
                                             cfg_.scriptTimeoutNs);
}

void Machine::snap(const std::string& name) {
    // The folder and the names were checked at the start; one that fails now (a full disk, a
    // folder removed) leaves the run not recorded in full, which it says when it is over.
    try {
        // What lies over the page is what the user would see: the script's snapshot shows it.
        commands_.tick(coarseSteadyNs());
        const std::uint8_t* over = commands_.overlay();
        hostPart(host_.snapshots, "snapshots")
            .write(cfg_.snapDir / name, currentView(), over != nullptr ? over : textPage());
    } catch (const StartupError& e) {
        if (snapFailure_.empty()) snapFailure_ = e.message;
    }
}

}  // namespace machine
