// Sixel charts inside the terminal: tazvel on a pty whose far end plays a sixel terminal of
// 80 × 25 cells of 10 × 20 pixels, answering its questions as the test chooses. The image is
// sized to the terminal's graphics area and ends above the last row, so it never scrolls the
// screen; where the terminal does not answer, or its area is too small, the chart is drawn in
// symbols and the title (the hint row's place on a graphics page) says why. A kitty terminal's
// image takes the cells above the last row.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machine/common/write_all.h"
#include "machine/host/terminal/graphics_pixels.h"
#include "tests/support/run.h"

using namespace testing_support;

namespace {

constexpr int cellW = 10, cellH = 20, cols = 80, rows = 25;

// The far end of the pty: what the program wrote, and the answers the test gives.
class SixelTerminal {
  public:
    // area: the graphics area XTSMGRAPHICS reports; none: it does not answer at all.
    // kitty: it plays a kitty terminal instead, which answers the graphics query.
    SixelTerminal(const TempDir& dir, std::optional<std::pair<int, int>> area, bool kitty = false)
        : area_(area), kitty_(kitty) {
        winsize ws{};
        ws.ws_row = rows;
        ws.ws_col = cols;
        ws.ws_xpixel = cols * cellW;
        ws.ws_ypixel = rows * cellH;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            setenv("TERM", "xterm", 1);
            for (const char* x : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
                setenv(x, (dir / "home").c_str(), 1);
            }
            execBinary("tazvel", {"--clock=virtual", "--adc=const:2048",
                                  kitty ? "--graphics=kitty" : "--graphics=sixel",
                                  "--drive-c=" + dir.path().string()});
        }
    }
    ~SixelTerminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    SixelTerminal(const SixelTerminal&) = delete;
    SixelTerminal& operator=(const SixelTerminal&) = delete;

    // Reads what comes, answering the questions, until found(output) holds or limit passes.
    bool readUntil(const std::function<bool(const std::string&)>& found,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!found(out)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[65536];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return false;
            out.append(buf, static_cast<std::size_t>(n));
            answer();
        }
        return true;
    }
    bool readUntil(const std::string& text) {
        return readUntil([&](const std::string& o) { return o.find(text) != std::string::npos; });
    }
    void type(const std::string& bytes) { ASSERT_TRUE(machine::writeAll(master_, bytes)); }
    // The end of what came, escapes shown, for a failure's message.
    std::string tail() const {
        std::string shown;
        for (const char c : out.substr(out.size() > 1500 ? out.size() - 1500 : 0)) {
            shown += c == '\x1b' ? std::string("\\e") : std::string(1, c);
        }
        return shown;
    }

    std::string out;

  private:
    void answer() {
        if (!area_) return;
        for (;;) {
            const std::size_t area = out.find("\x1b[?2;1;0S", asked_);
            const std::size_t query = out.find("\x1b_Gi=31,", asked_);
            const std::size_t attributes = out.find("\x1b[c", asked_);
            const std::size_t next = std::min({area, query, attributes});
            if (next == std::string::npos) return;
            if (next == query) {
                if (kitty_) type("\x1b_Gi=31;OK\x1b\\");
                asked_ = query + 1;
            } else if (next == area) {
                type("\x1b[?2;0;" + std::to_string(area_->first) + ";" +
                     std::to_string(area_->second) + "S");
                asked_ = area + 1;
            } else {
                type("\x1b[?62;4;22c");
                asked_ = attributes + 1;
            }
        }
    }

    std::optional<std::pair<int, int>> area_;
    bool kitty_;
    std::size_t asked_ = 0;
    int master_ = -1;
    pid_t pid_ = -1;
};

// The keys from the welcome screen to the chart: Esc, item 5 of the menu, Enter.
void toChart(SixelTerminal& t) {
    // The program asks the terminal before it takes the screen: keys wait for the welcome.
    ASSERT_TRUE(t.readUntil("WELCOME")) << t.tail();
    t.type("\x1b");
    ASSERT_TRUE(t.readUntil("Exit to Dos")) << t.tail();
    for (int i = 0; i < 4; ++i) t.type("\x1bOB");
    t.type("\r");
}

// The size a sixel image gives in its raster attributes ("Pan;Pad;Ph;Pv), after start.
std::pair<int, int> sixelSize(const std::string& out, std::size_t start) {
    const std::size_t at = out.find('"', start);
    int pan = 0, pad = 0, w = 0, h = 0;
    if (at == std::string::npos ||
        std::sscanf(out.c_str() + at, "\"%d;%d;%d;%d", &pan, &pad, &w, &h) != 4) {
        return {0, 0};
    }
    return {w, h};
}

// The last cursor motion (a CSI ending in H, f, d or A … G) before end; a line feed or carriage
// return moves it too.
std::string lastMove(const std::string& out, std::size_t end) {
    std::string last;
    for (std::size_t i = 0; i < end; ++i) {
        if (out[i] == '\n' || out[i] == '\r') {
            last = std::string(1, out[i]);
        } else if (out.compare(i, 2, "\x1b[") == 0) {
            std::size_t f = i + 2;
            while (f < end && (out[f] < 0x40 || out[f] > 0x7E)) ++f;
            if (f < end && std::string("HfdABCDEFG").find(out[f]) != std::string::npos) {
                last = out.substr(i, f + 1 - i);
            }
            i = f;
        }
    }
    return last;
}

TEST(SixelTerminal, TheImageFitsTheGraphicsAreaTheTerminalReportsAndEndsAboveTheLastRow) {
    struct Case {
        std::pair<int, int> area;  // what XTSMGRAPHICS answers
        int width, height;         // the largest image: the area, and never the last row
    };
    for (const Case& c : std::vector<Case>{{{320, 200}, 320, 200},
                                           {{4096, 4096}, cols * cellW, (rows - 1) * cellH}}) {
        SCOPED_TRACE(std::to_string(c.area.first) + " x " + std::to_string(c.area.second));
        TempDir dir;
        SixelTerminal t(dir, c.area);
        toChart(t);
        ASSERT_TRUE(t.readUntil([](const std::string& o) {
            const std::size_t dcs = o.find("\x1bP");
            return dcs != std::string::npos && o.find("\x1b\\", dcs) != std::string::npos;
        })) << "no sixel image";
        const std::size_t dcs = t.out.find("\x1bP");
        const auto [w, h] = sixelSize(t.out, dcs);
        // As large as it may be, in whole cells; drawn in bands of 6 pixels, its last band
        // within the limit too.
        EXPECT_LE(w, c.width);
        EXPECT_GT(w, c.width - cellW);
        EXPECT_LE((h + 5) / 6 * 6, c.height);
        EXPECT_GT(h, c.height - 2 * cellH);
        // Written from the top-left cell: it ends where its height says.
        EXPECT_EQ(lastMove(t.out, dcs), "\x1b[H") << t.tail();
    }
}

TEST(SixelTerminal, AKittyImageTakesTheCellsAboveTheLastRow) {
    TempDir dir;
    SixelTerminal t(dir, std::pair{0, 0}, true);
    toChart(t);
    ASSERT_TRUE(t.readUntil("\x1b_G")) << "no kitty image\n" << t.tail();
    ASSERT_TRUE(t.readUntil([](const std::string& o) {
        return o.find(';', o.find("\x1b_Ga=")) != std::string::npos;
    })) << t.tail();
    // Its control data: the image's pixels (s, v) and the cells it covers (c, r).
    const std::size_t at = t.out.find("\x1b_Ga=");
    const std::string control = t.out.substr(at, t.out.find(';', at) - at);
    auto value = [&](const std::string& key) {
        const std::size_t k = control.find("," + key + "=");
        return k == std::string::npos ? -1 : std::atoi(control.c_str() + k + key.size() + 2);
    };
    EXPECT_EQ(value("s"), cols * cellW) << control;
    EXPECT_EQ(value("v"), (rows - 1) * cellH) << control;
    EXPECT_EQ(lastMove(t.out, at), "\x1b[H") << t.tail();
}

struct Fallback {
    const char* name;
    std::optional<std::pair<int, int>> area;
    const char* why;
};

class SixelFallback : public testing::TestWithParam<Fallback> {};

TEST_P(SixelFallback, TheChartIsInSymbolsAndTheTitleSaysWhy) {
    TempDir dir;
    SixelTerminal t(dir, GetParam().area);
    toChart(t);
    ASSERT_TRUE(t.readUntil(GetParam().why)) << t.tail();
    // Braille patterns are U+2800 …: E2 A0–A3 in UTF-8.
    ASSERT_TRUE(t.readUntil([](const std::string& o) {
        return o.find("\xe2\xa0") != std::string::npos || o.find("\xe2\xa1") != std::string::npos;
    })) << "the chart in symbols";
    EXPECT_EQ(t.out.find("\x1bP"), std::string::npos) << "no sixel image";
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, SixelFallback,
    testing::Values(Fallback{"NoAnswer", std::nullopt, "sixel: no answer from the terminal"},
                    Fallback{"TinyArea", std::pair{120, 80},
                             "sixel: the terminal's image area of 120 x 80 pixels is too small"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SixelImageCells, NeverTheLastRowNorPastTheArea) {
    machine::ScreenView vga;
    vga.width = 640;
    vga.height = 480;
    struct Case {
        int cols, rows, cellW, cellH;
        machine::PixelLimits limits;
        bool sixel;
        std::pair<int, int> cells;
    };
    for (const Case& c : std::vector<Case>{
             {80, 25, 10, 20, {}, true, {80, 24}},
             {80, 25, 10, 20, {}, false, {80, 24}},
             {80, 25, 10, 20, {320, 200}, true, {32, 9}},    // 10 rows: 200 px, bands to 204
             {80, 25, 10, 20, {320, 200}, false, {32, 10}},  // kitty has no bands
             {100, 32, 9, 17, {800, 600}, true, {88, 30}},
             {80, 25, 10, 20, {120, 80}, true, {0, 0}},  // a quarter of the page does not fit
             {80, 1, 10, 20, {}, true, {0, 0}},
         }) {
        EXPECT_EQ(machine::imageCells(vga, c.cols, c.rows, c.cellW, c.cellH, c.limits, c.sixel),
                  c.cells)
            << c.cols << "x" << c.rows << " cells of " << c.cellW << "x" << c.cellH << ", area "
            << c.limits.maxWidth << "x" << c.limits.maxHeight;
    }
}

}  // namespace
