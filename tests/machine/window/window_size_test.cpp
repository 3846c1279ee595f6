// The window at any size: smaller than the picture it shows the whole page shrunk, larger it
// letterboxes the largest whole scale or, with --scale=fit, fills it; the desktop is told the
// least size at which the page still reads, and a scale the desktop cannot hold is refused.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "machine/pc/machine.h"
#include "machine/run/run.h"
#include "serterm/flow/program.h"
#include "tests/machine/window/watched_window.h"
#include "tests/machine/window/x_server.h"
#include "tests/support/png_image.h"
#include "tests/support/run.h"

namespace {

using namespace std::chrono_literals;
using testing_support::PngImage;
using window_test::server;

class WindowSize : public window_test::OnItsOwnXServer {};

// The picture pixels [first, last) under window pixel i of a picture shown size pixels wide (or
// high): the mean of all of them where it is shrunk, the one it falls on where it is not.
std::pair<int, int> under(int i, int size, int source) {
    const int a = static_cast<int>(static_cast<long long>(i) * source / size);
    if (size >= source) return {a, a + 1};
    const int b = static_cast<int>((static_cast<long long>(i + 1) * source + size - 1) / size);
    return {a, std::max(a + 1, b)};
}

// The snapshot as a window of width × height shows it: at width × height pixels of the window,
// centred, black around it.
PngImage expectedWindow(const PngImage& picture, int width, int height, int shownW, int shownH) {
    PngImage out;
    out.width = width;
    out.height = height;
    out.rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
    const int x0 = (width - shownW) / 2, y0 = (height - shownH) / 2;
    for (int y = 0; y < shownH; ++y) {
        const auto [sy0, sy1] = under(y, shownH, picture.height);
        for (int x = 0; x < shownW; ++x) {
            const auto [sx0, sx1] = under(x, shownW, picture.width);
            unsigned sum[3] = {0, 0, 0};
            for (int sy = sy0; sy < sy1; ++sy) {
                for (int sx = sx0; sx < sx1; ++sx) {
                    const PngImage::Pixel p = picture.at(sx, sy);
                    sum[0] += p.r;
                    sum[1] += p.g;
                    sum[2] += p.b;
                }
            }
            const unsigned n = static_cast<unsigned>((sx1 - sx0) * (sy1 - sy0));
            std::uint8_t* to =
                out.rgb.data() + (static_cast<std::size_t>(y0 + y) * width + x0 + x) * 3;
            for (int c = 0; c < 3; ++c) to[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
        }
    }
    return out;
}

// The first pixel where the two differ by more than a step of rounding, or an empty string.
std::string difference(const PngImage& got, const PngImage& want) {
    if (got.width != want.width || got.height != want.height) {
        return "window " + std::to_string(got.width) + " x " + std::to_string(got.height) +
               ", wanted " + std::to_string(want.width) + " x " + std::to_string(want.height);
    }
    for (std::size_t i = 0; i < got.rgb.size(); ++i) {
        if (std::abs(got.rgb[i] - want.rgb[i]) > 2) {
            const std::size_t px = i / 3;
            return "first difference at window pixel " + std::to_string(px % got.width) + ", " +
                   std::to_string(px / got.width);
        }
    }
    return "";
}

// How many colours the window's rows [y0, y1) hold: one for a blank band, several where text is.
std::size_t coloursIn(const PngImage& image, int y0, int y1) {
    std::vector<std::uint32_t> seen;
    for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const PngImage::Pixel p = image.at(x, y);
            const std::uint32_t v = p.r << 16 | p.g << 8 | p.b;
            if (std::find(seen.begin(), seen.end(), v) == seen.end()) seen.push_back(v);
        }
    }
    return seen.size();
}

// When the run ends, before the window goes, makes the window width × height as the desktop
// would, and reads it back until it holds the final snapshot shown as wanted (within a limit).
class ResizedDisplay : public window_test::WatchedWindow {
  public:
    ResizedDisplay(std::unique_ptr<machine::Display> inner, std::filesystem::path finalPng,
                   int width, int height)
        : WatchedWindow(std::move(inner)),
          finalPng_(std::move(finalPng)),
          width_(width),
          height_(height) {}
    int shownW = 0, shownH = 0;  // the picture's size in the window, as it should be
    bool matched = false;
    std::string why = "no window found";
    XSizeHints hints{};
    long supplied = 0;
    PngImage last, wanted;

  private:
    void look() override {
        auto window = server->findWindow("serterm - ", 5s);
        if (!window) return;
        XGetWMNormalHints(server->connection(), *window, &hints, &supplied);
        // At the screen's corner, so that all of it is on the screen to be read back.
        XMoveResizeWindow(server->connection(), *window, 0, 0, static_cast<unsigned>(width_),
                          static_cast<unsigned>(height_));
        XSync(server->connection(), False);
        wanted =
            expectedWindow(testing_support::readPng(finalPng_), width_, height_, shownW, shownH);
        const auto until = std::chrono::steady_clock::now() + 5s;
        do {
            showAgain();
            last = server->grab(*window);
            why = difference(last, wanted);
            matched = why.empty();
        } while (!matched && std::chrono::steady_clock::now() < until);
    }
    std::filesystem::path finalPng_;
    int width_, height_;
};

machine::MachineConfig sertermInAWindow(const testing_support::TempDir& dir) {
    machine::MachineConfig cfg = testing_support::headlessConfig(dir);
    cfg.display = machine::DisplayKind::window;
    // Its own folder of published links: a second serterm on one folder is refused.
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    cfg.programName = "serterm";
    cfg.serialCards = true;
    cfg.uarts = {"3f8=loopback"};
    cfg.keysText = "wait 0.5";
    return cfg;
}

struct SizeCase {
    const char* name;
    bool fit;
    int width, height;   // the window, as the desktop makes it
    int shownW, shownH;  // the 720 × 540 picture in it
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowSizes : public WindowSize, public testing::WithParamInterface<SizeCase> {};

TEST_P(WindowSizes, ShowTheWholePageAsTheSnapshotScaledToTheWindow) {
    const SizeCase& c = GetParam();
    testing_support::TempDir dir;
    machine::MachineConfig cfg = sertermInAWindow(dir);
    cfg.windowScale = c.fit ? 0 : 1;
    cfg.windowFit = c.fit;
    auto resized = std::make_unique<ResizedDisplay>(machine::makeWindowDisplay(cfg),
                                                    cfg.snapDir / "final.png", c.width, c.height);
    ResizedDisplay& d = *resized;
    d.shownW = c.shownW;
    d.shownH = c.shownH;
    machine::Machine m(cfg, machine::linuxHost(), std::move(resized));
    d.machine = &m;
    EXPECT_EQ(m.run(serterm::sertermMain), 0);
    EXPECT_TRUE(d.matched) << d.why;
    // The menu bar, text row 0, is in the window: its band holds its letters, not one colour.
    const int top = (c.height - c.shownH) / 2;
    ASSERT_EQ(d.last.height, c.height);
    EXPECT_GT(coloursIn(d.last, top, top + c.shownH / 25), 1U);
    EXPECT_EQ(coloursIn(d.last, top, top + c.shownH / 25),
              coloursIn(d.wanted, top, top + c.shownH / 25));

    // The least size the desktop may make the window: half the picture, where its characters
    // (4.5 × 8 window pixels) still read.
    ASSERT_NE(d.supplied & PMinSize, 0) << "WM_NORMAL_HINTS without a minimum size";
    EXPECT_EQ(d.hints.min_width, 360);
    EXPECT_EQ(d.hints.min_height, 270);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WindowSizes,
    testing::Values(SizeCase{"shrunk_1000x500", false, 1000, 500, 666, 500},
                    SizeCase{"shrunk_600x300", false, 600, 300, 400, 300},
                    SizeCase{"at_the_least_size", false, 360, 270, 360, 270},
                    SizeCase{"two_whole_times_letterboxed", false, 1500, 1100, 1440, 1080},
                    SizeCase{"fit_grows", true, 1500, 900, 1200, 900},
                    SizeCase{"fit_shrinks", true, 700, 700, 700, 525}),
    [](const testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

TEST_F(WindowSize, AScaleLargerThanTheDesktopIsRefusedWithTheLargestThatFits) {
    // The server's screen is 1920 × 1200: the 720 × 540 picture fits twice, not three times.
    testing_support::TempDir dir;
    machine::MachineConfig cfg = sertermInAWindow(dir);
    for (int scale : {3, 16}) {
        cfg.windowScale = scale;
        try {
            machine::makeWindowDisplay(cfg);
            ADD_FAILURE() << "--scale=" << scale << " opened a window";
        } catch (const machine::StartupError& e) {
            const std::string& what = e.message;
            EXPECT_NE(what.find("--scale=" + std::to_string(scale)), std::string::npos) << what;
            EXPECT_NE(what.find("1920 x 1200"), std::string::npos) << what;
            EXPECT_NE(what.find("the largest that fits is --scale=2"), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << "one line: " << what;
        }
    }
    cfg.windowScale = 2;
    EXPECT_NO_THROW(machine::makeWindowDisplay(cfg));
}

}  // namespace
