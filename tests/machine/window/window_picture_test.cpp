// The window shows exactly the snapshot's picture: at scale 1 pixel for pixel, at scale 2 each
// pixel a 2 × 2 block, read back from the X server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "machine/pc/machine.h"
#include "machine/run/run.h"
#include "serterm/flow/program.h"
#include "tazvel/shell/startup.h"
#include "tests/machine/window/watched_window.h"
#include "tests/machine/window/x_server.h"
#include "tests/support/png_image.h"
#include "tests/support/run.h"

namespace {

using namespace std::chrono_literals;
using testing_support::PngImage;
using window_test::XServer;

using window_test::server;

class WindowTest : public window_test::OnItsOwnXServer {};

// When the run ends, before the window goes, shows the machine's last view and reads the
// window back until it holds the final snapshot's picture (the cursor's blink may be in its dark
// half at first), within a limit.
class CapturingDisplay : public window_test::WatchedWindow {
  public:
    // A shownHeight of 0 makes scaledCopy expect the picture's height times the scale; a positive
    // one is the window's height in pixels, with the width still going by the scale. finalPng is
    // only a path here, and look() reads the file later.
    CapturingDisplay(std::unique_ptr<machine::Display> inner, std::string title,
                     std::filesystem::path finalPng, int scale, int shownHeight = 0)
        : WatchedWindow(std::move(inner)),
          title_(std::move(title)),
          finalPng_(std::move(finalPng)),
          scale_(scale),
          shownHeight_(shownHeight) {}
    // Both keep these values when look() finds no window within its 5 seconds, so the test fails
    // with that reason.
    bool matched = false;
    std::string why = "no window found";

  private:
    // The loop compares at least once, then shows the view again and grabs anew until a match or
    // the deadline. After a failure, why holds the difference from the last grab.
    void look() override {
        auto window = server->findWindow(title_, 5s);
        if (!window) return;
        const PngImage picture = testing_support::readPng(finalPng_);
        const auto until = std::chrono::steady_clock::now() + 5s;
        do {
            showAgain();
            matched =
                window_test::scaledCopy(server->grab(*window), picture, scale_, &why, shownHeight_);
        } while (!matched && std::chrono::steady_clock::now() < until);
    }
    std::string title_;
    std::filesystem::path finalPng_;
    int scale_, shownHeight_;
};

// One screen to compare: the program that draws it, the adapter it runs on and the key script that
// leads to it. The name also goes into the test's name.
struct Screen {
    const char* name;
    bool serterm;
    machine::Adapter adapter;
    const char* keys;
};

struct PictureCase {
    Screen screen;
    int scale;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the case in a failure,
// instead of dumping the struct's bytes.
void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << c.screen.name << " at scale " << c.scale;
}

class WindowPicture : public WindowTest, public testing::WithParamInterface<PictureCase> {};

TEST_P(WindowPicture, EqualsTheSnapshotScaledByWholePixels) {
    const PictureCase& c = GetParam();
    testing_support::TempDir dir;
    machine::MachineConfig cfg = testing_support::headlessConfig(dir);
    cfg.display = machine::DisplayKind::window;
    cfg.adapter = c.screen.adapter;
    cfg.windowScale = c.scale;
    // The comparison leaves shownHeight at 0 and so expects whole multiples in both directions.
    // The 4:3 test below leaves this setting alone and expects 540 rows instead.
    cfg.squarePixels = true;
    cfg.keysText = c.screen.keys;
    void (*entry)() = tazvel::tazvelMain;
    if (c.screen.serterm) {
        // Its own folder of published links: a second serterm on one folder is refused.
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        cfg.programName = "serterm";
        cfg.serialCards = true;
        cfg.uarts = {"3f8=loopback"};
        entry = serterm::sertermMain;
    } else {
        cfg.programName = "tazvel";
        cfg.adcCard = true;
        cfg.adcSource = "const:2048";
    }
    auto capturing =
        std::make_unique<CapturingDisplay>(machine::makeWindowDisplay(cfg), cfg.programName + " - ",
                                           cfg.snapDir / "final.png", c.scale);
    // Taken before the pointer is moved away: moving a unique_ptr leaves the object where it is,
    // so the reference still serves for the results after the run.
    CapturingDisplay& cap = *capturing;
    machine::Machine m(cfg, machine::linuxHost(), std::move(capturing));
    // The machine's constructor needs the display first, so the link back can only be set now, and
    // it has to be there before run().
    cap.machine = &m;
    EXPECT_EQ(m.run(entry), 0);
    EXPECT_TRUE(cap.matched) << cap.why;
}

TEST_F(WindowTest, TheMonitorsShapeStretchesTextRowsTo4By3) {
    // 720 × 400 shown as 720 × 540 at scale 1 (and 720 × 350 as well): each window row is the
    // picture row it falls on.
    for (machine::Adapter adapter : {machine::Adapter::colour, machine::Adapter::mono}) {
        testing_support::TempDir dir;
        machine::MachineConfig cfg = testing_support::headlessConfig(dir);
        cfg.display = machine::DisplayKind::window;
        cfg.adapter = adapter;
        cfg.windowScale = 1;
        cfg.programName = "tazvel";
        cfg.adcCard = true;
        cfg.keysText = "Esc";
        // At scale 1 the width stays as it is and 540 rows are expected. Window row y must equal
        // picture row y * 400 / 540, rounded down: rows 0 and 1 both show picture row 0, and row 2
        // shows row 1.
        auto capturing = std::make_unique<CapturingDisplay>(
            machine::makeWindowDisplay(cfg), "tazvel - ", cfg.snapDir / "final.png", 1, 540);
        CapturingDisplay& cap = *capturing;
        machine::Machine m(cfg, machine::linuxHost(), std::move(capturing));
        cap.machine = &m;
        EXPECT_EQ(m.run(tazvel::tazvelMain), 0);
        EXPECT_TRUE(cap.matched) << cap.why;
    }
}

const Screen screens[] = {
    {"welcome", false, machine::Adapter::colour, "wait 1.5"},
    {"main_menu", false, machine::Adapter::colour, "Esc"},
    {"numeric", false, machine::Adapter::colour, "Esc Down Down Down Enter wait 2.5"},
    {"colour_chart", false, machine::Adapter::colour, "Esc Down Down Down Down Enter wait 20"},
    {"mono_menu", false, machine::Adapter::mono, "Esc"},
    {"mono_chart", false, machine::Adapter::mono, "Esc Down Down Down Down Enter wait 20"},
    {"serterm", true, machine::Adapter::colour, "wait 0.5"},
};

// Each screen at both scales: 7 screens give 14 cases, all of scale 1 first.
std::vector<PictureCase> pictureCases() {
    std::vector<PictureCase> cases;
    for (int scale : {1, 2}) {
        for (const Screen& s : screens) cases.push_back({s, scale});
    }
    return cases;
}

// Names such as welcome_scale1. GoogleTest takes only letters, digits and underscores here and
// wants each name once, so a new screen needs a name of its own in that form.
INSTANTIATE_TEST_SUITE_P(Screens, WindowPicture, testing::ValuesIn(pictureCases()),
                         [](const testing::TestParamInfo<PictureCase>& i) {
                             return std::string(i.param.screen.name) + "_scale" +
                                    std::to_string(i.param.scale);
                         });

}  // namespace
