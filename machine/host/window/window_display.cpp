// The window display: the PC's monitor in a desktop window (SDL), pixel for pixel, and the
// window's keys as PC key codes.
//
// The picture is drawn into the window's own surface, scaled here, and only the part that
// changed is sent to the desktop: a blinking cursor costs one cell, not a frame. Nothing is
// drawn while the page, the blink phases and the window stay as they are.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "machine/boundary/text_page.h"
#include "machine/common/host_clock.h"
#include "machine/common/write_all.h"
#include "machine/host/picture/cp437.h"
#include "machine/host/picture/screen_picture.h"
#include "machine/host/picture/snapshot.h"
#include "machine/host/window/window_display.h"
#include "machine/host/window/window_keys.h"

namespace machine {

namespace {

using text::pageBytes;

// Where the picture stands in the window, in window pixels.
struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
};

// What a view shows, to tell whether a new one differs from the one drawn.
struct ShownState {
    ScreenView::Kind kind = ScreenView::Kind::blank;
    bool valid = false;
    bool mono = false, blinkEnabled = true, cursorVisible = false;
    std::uint8_t cursorRow = 0, cursorColumn = 0, cursorStart = 0, cursorEnd = 0;
    std::array<std::uint8_t, pageBytes> cells{};
    BlinkPhase phase;
    const std::uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    std::uint64_t generation = 0;
    std::array<Rgb, 16> palette{};

    bool sameAs(const ScreenView& v, BlinkPhase p) const {
        if (!valid || v.kind != kind || v.mono != mono) return false;
        if (kind == ScreenView::Kind::text) {
            return v.blinkEnabled == blinkEnabled && v.cursorVisible == cursorVisible &&
                   v.cursorRow == cursorRow && v.cursorColumn == cursorColumn &&
                   v.cursorStart == cursorStart && v.cursorEnd == cursorEnd && p == phase &&
                   std::memcmp(v.cells, cells.data(), pageBytes) == 0;
        }
        if (kind == ScreenView::Kind::graphics) {
            return v.pixels == pixels && v.width == width && v.height == height &&
                   v.generation == generation &&
                   std::equal(palette.begin(), palette.end(), v.palette.begin(),
                              [](const Rgb& a, const Rgb& b) {
                                  return a.r == b.r && a.g == b.g && a.b == b.b;
                              });
        }
        return true;
    }
    void take(const ScreenView& v, BlinkPhase p) {
        valid = true;
        kind = v.kind;
        mono = v.mono;
        blinkEnabled = v.blinkEnabled;
        cursorVisible = v.cursorVisible;
        cursorRow = v.cursorRow;
        cursorColumn = v.cursorColumn;
        cursorStart = v.cursorStart;
        cursorEnd = v.cursorEnd;
        if (v.kind == ScreenView::Kind::text && v.cells != nullptr) {
            std::memcpy(cells.data(), v.cells, pageBytes);
        }
        phase = p;
        pixels = v.pixels;
        width = v.width;
        height = v.height;
        generation = v.generation;
        palette = v.palette;
    }
};

class WindowDisplay : public Display {
  public:
    WindowDisplay(const MachineConfig& cfg, SDL_Window* window, int scale)
        : window_(window), scale_(scale), fit_(cfg.windowFit), square_(cfg.squarePixels) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window_, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
            x11_ = info.info.x11.display;
            fd_ = XConnectionNumber(x11_);
        }
        SDL_GetWindowSize(window_, &askedWidth_, &askedHeight_);
        title_ = SDL_GetWindowTitle(window_);
    }
    ~WindowDisplay() override { stop(); }
    WindowDisplay(const WindowDisplay&) = delete;
    WindowDisplay& operator=(const WindowDisplay&) = delete;

    void start() override {
        if (window_ == nullptr) return;
        SDL_ShowWindow(window_);
        SDL_RaiseWindow(window_);
        redrawAll_ = true;
    }
    // The window goes from the desktop at once; SDL itself stays up until the process ends,
    // since quitting it unloads the X libraries it opened and loses what they still hold.
    void stop() override {
        if (window_ == nullptr) return;
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        x11_ = nullptr;
        fd_ = -1;
        SDL_PumpEvents();
    }
    void present(const ScreenView& view) override;
    std::optional<HostInput> pollInput() override;
    int inputFd() const override { return fd_; }
    void beep() override {
        if (x11_ != nullptr) XBell(x11_, 0);
    }
    void leaveText(const ScreenView& view) override { writeAll(STDOUT_FILENO, lastWords(view)); }
    void commandRow(std::string_view text) override {
        row_ = std::string(text);
        rowChanged_ = true;
    }
    // The host's note follows the window's own title.
    void note(std::string_view text) override {
        if (window_ == nullptr) return;
        const std::string title = text.empty() ? title_ : title_ + " - " + std::string(text);
        SDL_SetWindowTitle(window_, title.c_str());
    }

  private:
    Placement placement(int windowWidth, int windowHeight) const;
    // Sends rows [y0, y1) and columns [x0, x1) of the picture to the window (all of the window
    // when whole).
    void blit(int x0, int y0, int x1, int y1, bool whole);
    void fitWindowTo(const Picture& p);
    // The command row over the picture's last row of text, reversed, in the adapter's font.
    void drawRowOver(const ScreenView& view, Picture& picture) const;

    SDL_Window* window_;
    ::Display* x11_ = nullptr;  // Xlib's, when the window is on X
    int fd_ = -1;
    int scale_;
    bool fit_, square_;
    std::string title_;  // the window's title without a note
    std::string row_;    // the command row, empty while closed
    bool rowChanged_ = false;
    int askedWidth_ = 0, askedHeight_ = 0;  // the size this side gave the window last
    int minWidth_ = 0, minHeight_ = 0;      // the least size it lets the desktop make it
    bool userSized_ = false;                // the user resized it since: keep the user's size
    bool redrawAll_ = true;
    ShownState shown_;
    Picture picture_, next_;
    WindowKeys keys_;
};

Placement WindowDisplay::placement(int windowWidth, int windowHeight) const {
    const ShownSize s = shownSize(picture_.width, picture_.height, square_);
    // As large as the window allows, in the picture's shape.
    const double k = std::min(static_cast<double>(windowWidth) / s.width,
                              static_cast<double>(windowHeight) / s.height);
    Placement p;
    if (fit_ || k < 1) {
        // Filling the window, or a window smaller than the picture: it shrinks, whole.
        p.width = std::max(1, static_cast<int>(s.width * k));
        p.height = std::max(1, static_cast<int>(s.height * k));
    } else {
        // The largest whole number of times the picture that the window holds.
        p.width = s.width * static_cast<int>(k);
        p.height = s.height * static_cast<int>(k);
    }
    p.x = (windowWidth - p.width) / 2;
    p.y = (windowHeight - p.height) / 2;
    return p;
}

void WindowDisplay::fitWindowTo(const Picture& p) {
    const ShownSize s = shownSize(p.width, p.height, square_);
    // Smaller than half its size the page no longer reads.
    if (s.width / 2 != minWidth_ || s.height / 2 != minHeight_) {
        minWidth_ = s.width / 2;
        minHeight_ = s.height / 2;
        SDL_SetWindowMinimumSize(window_, minWidth_, minHeight_);
    }
    if (userSized_ || fit_) return;
    const int w = s.width * scale_, h = s.height * scale_;
    if (w == askedWidth_ && h == askedHeight_) return;
    askedWidth_ = w;
    askedHeight_ = h;
    SDL_SetWindowSize(window_, w, h);
}

namespace {

// The picture pixels [first, last) that window pixel i of a placement size wide takes from a
// picture of source pixels: where the picture shrinks, all of those under it, whose mean it
// shows (the box filter, which keeps every stroke of a character as a shade instead of dropping
// some, as nearest and linear sampling do); where it grows, the one it falls on.
std::pair<int, int> sourceSpan(int i, int size, int source) {
    const int a = static_cast<int>(static_cast<long long>(i) * source / size);
    if (size >= source) return {a, a + 1};
    const int b = static_cast<int>((static_cast<long long>(i + 1) * source + size - 1) / size);
    return {a, std::max(b, a + 1)};
}

}  // namespace

void WindowDisplay::blit(int x0, int y0, int x1, int y1, bool whole) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr || picture_.width == 0) return;
    const Placement at = placement(surface->w, surface->h);
    const SDL_PixelFormat* f = surface->format;
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    if (whole) SDL_FillRect(surface, nullptr, SDL_MapRGB(f, 0, 0, 0));
    // The window pixels that take a picture pixel of the box, clipped to the window.
    auto first = [](int src, int dst, int total) {
        return static_cast<int>(static_cast<long long>(src) * dst / total);
    };
    auto last = [](int src, int dst, int total) {
        return static_cast<int>((static_cast<long long>(src) * dst + total - 1) / total) + 1;
    };
    const int dx0 = std::max(at.x + first(x0, at.width, picture_.width), std::max(at.x, 0));
    const int dx1 =
        std::min({at.x + last(x1, at.width, picture_.width), at.x + at.width, surface->w});
    const int dy0 = std::max(at.y + first(y0, at.height, picture_.height), std::max(at.y, 0));
    const int dy1 =
        std::min({at.y + last(y1, at.height, picture_.height), at.y + at.height, surface->h});
    const std::size_t stride = static_cast<std::size_t>(picture_.width) * 3;
    std::uint8_t lastRgb[3] = {0, 0, 0};
    Uint32 value = SDL_MapRGB(f, 0, 0, 0);
    for (int y = dy0; y < dy1; ++y) {
        const auto [sy0, sy1] = sourceSpan(y - at.y, at.height, picture_.height);
        auto* out = static_cast<std::uint8_t*>(surface->pixels) +
                    static_cast<std::size_t>(y) * surface->pitch;
        for (int x = dx0; x < dx1; ++x) {
            const auto [sx0, sx1] = sourceSpan(x - at.x, at.width, picture_.width);
            std::uint8_t rgb[3];
            if (sx1 - sx0 == 1 && sy1 - sy0 == 1) {
                std::memcpy(rgb,
                            picture_.rgb.data() + static_cast<std::size_t>(sy0) * stride +
                                static_cast<std::size_t>(sx0) * 3,
                            3);
            } else {
                unsigned sum[3] = {0, 0, 0};
                for (int sy = sy0; sy < sy1; ++sy) {
                    const std::uint8_t* px = picture_.rgb.data() +
                                             static_cast<std::size_t>(sy) * stride +
                                             static_cast<std::size_t>(sx0) * 3;
                    for (int sx = sx0; sx < sx1; ++sx, px += 3) {
                        sum[0] += px[0];
                        sum[1] += px[1];
                        sum[2] += px[2];
                    }
                }
                const unsigned n = static_cast<unsigned>((sx1 - sx0) * (sy1 - sy0));
                for (int c = 0; c < 3; ++c)
                    rgb[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
            }
            // Pages have few colours: the last one mapped is mostly the one needed.
            if (std::memcmp(rgb, lastRgb, 3) != 0) {
                std::memcpy(lastRgb, rgb, 3);
                value = SDL_MapRGB(f, rgb[0], rgb[1], rgb[2]);
            }
            std::memcpy(out + static_cast<std::size_t>(x) * f->BytesPerPixel, &value,
                        f->BytesPerPixel);
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (whole) {
        SDL_UpdateWindowSurface(window_);
    } else if (dx1 > dx0 && dy1 > dy0) {
        SDL_Rect r{dx0, dy0, dx1 - dx0, dy1 - dy0};
        SDL_UpdateWindowSurfaceRects(window_, &r, 1);
    }
}

void WindowDisplay::present(const ScreenView& view) {
    if (window_ == nullptr) return;
    // The blink phases count only where something blinks, so a still page is never redrawn.
    const BlinkPhase phase = viewBlinks(view) ? blinkPhaseAt(steadyMs()) : BlinkPhase{};
    const bool still = !redrawAll_ && !rowChanged_;
    if (still && shown_.sameAs(view, phase)) return;
    // Under the command row the blink waits: its cells would be drawn over the row.
    if (still && !row_.empty() && shown_.sameAs(view, shown_.phase)) return;
    if (still && shown_.sameAs(view, shown_.phase)) {
        // Only a blink phase turned: the blinking cells and the cursor's are drawn again.
        shown_.phase = phase;
        const CellBox box = renderBlinkingCells(view, phase, picture_);
        if (box.x0 < box.x1) blit(box.x0, box.y0, box.x1, box.y1, false);
        return;
    }
    rowChanged_ = false;
    shown_.take(view, phase);
    renderPicture(view, phase, next_);
    if (!row_.empty()) drawRowOver(view, next_);
    std::swap(picture_, next_);
    const bool resized = picture_.width != next_.width || picture_.height != next_.height;
    if (resized) fitWindowTo(picture_);
    if (redrawAll_ || resized) {
        redrawAll_ = false;
        blit(0, 0, picture_.width, picture_.height, true);
        return;
    }
    // The box of picture pixels that differ from the picture drawn before.
    const std::size_t stride = static_cast<std::size_t>(picture_.width) * 3;
    int y0 = -1, y1 = -1, x0 = picture_.width, x1 = 0;
    for (int y = 0; y < picture_.height; ++y) {
        const std::uint8_t* a = picture_.rgb.data() + y * stride;
        const std::uint8_t* b = next_.rgb.data() + y * stride;
        if (std::memcmp(a, b, stride) == 0) continue;
        if (y0 < 0) y0 = y;
        y1 = y + 1;
        int l = 0, r = picture_.width;
        while (std::memcmp(a + 3 * l, b + 3 * l, 3) == 0) ++l;
        while (std::memcmp(a + 3 * (r - 1), b + 3 * (r - 1), 3) == 0) --r;
        x0 = std::min(x0, l);
        x1 = std::max(x1, r);
    }
    if (y0 >= 0) blit(x0, y0, x1, y1, false);
}

void WindowDisplay::drawRowOver(const ScreenView& view, Picture& picture) const {
    std::array<std::uint8_t, pageBytes> cells{};
    for (std::size_t i = 0; i < pageBytes; i += 2) {
        cells[i] = ' ';
        cells[i + 1] = 0x70;
    }
    // The row's UTF-8 as the adapter's characters: a character it has no glyph for shows as "?".
    std::size_t column = 0;
    for (std::size_t i = 0; i < row_.size() && column < text::columnCount;) {
        const auto b = static_cast<unsigned char>(row_[i]);
        const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? b : b & (0x3F >> (length - 1));
        for (int k = 1; k < length && i + k < row_.size(); ++k) {
            cp = cp << 6 | (static_cast<unsigned char>(row_[i + k]) & 0x3F);
        }
        i += static_cast<std::size_t>(length);
        const int byte = unicodeToCp437(cp);
        cells[text::cellAt(text::rowCount - 1, static_cast<int>(column++))] =
            static_cast<std::uint8_t>(byte < 0 ? '?' : byte);
    }
    ScreenView row;
    row.kind = ScreenView::Kind::text;
    row.cells = cells.data();
    row.mono = view.mono;
    row.textColours = view.textColours;
    row.blinkEnabled = false;
    Picture drawn;
    renderPicture(row, BlinkPhase{}, drawn);
    if (drawn.width == 0 || picture.width == 0) return;
    // The row's band of the text picture, stretched to the picture's width and to a 25th of its
    // height (a graphics page is another size).
    const int cell = drawn.height / text::rowCount;
    const int band = std::max(1, picture.height * cell / drawn.height);
    for (int y = 0; y < band; ++y) {
        const int sy = drawn.height - cell + y * cell / band;
        const int dy = picture.height - band + y;
        for (int x = 0; x < picture.width; ++x) {
            const int sx = x * drawn.width / picture.width;
            std::memcpy(picture.rgb.data() + (static_cast<std::size_t>(dy) * picture.width + x) * 3,
                        drawn.rgb.data() + (static_cast<std::size_t>(sy) * drawn.width + sx) * 3,
                        3);
        }
    }
}

std::optional<HostInput> WindowDisplay::pollInput() {
    if (window_ == nullptr) return std::nullopt;
    // Nothing from the desktop and nothing queued: no need to pump SDL's events at all, which is
    // most of what a waiting program would cost.
    if (x11_ != nullptr && !redrawAll_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0 && XEventsQueued(x11_, QueuedAlready) == 0 &&
            SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 0) {
            return std::nullopt;
        }
    }
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
        switch (e.type) {
            case SDL_QUIT:
                return HostInput{HostInput::Kind::quit, 0};
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                    return HostInput{HostInput::Kind::quit, 0};
                }
                if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    if (e.window.data1 != askedWidth_ || e.window.data2 != askedHeight_) {
                        userSized_ = true;
                    }
                    redrawAll_ = true;
                } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
                    redrawAll_ = true;
                }
                break;
            case SDL_KEYDOWN: {
                const Uint16 m = e.key.keysym.mod;
                WindowModifiers mods;
                mods.shift = (m & KMOD_SHIFT) != 0;
                mods.ctrl = (m & KMOD_CTRL) != 0;
                mods.alt = (m & KMOD_ALT) != 0;
                mods.numLock = (m & KMOD_NUM) != 0;
                mods.capsLock = (m & KMOD_CAPS) != 0;
                if (auto in = keys_.press(e.key.keysym.scancode, mods)) return in;
                break;
            }
            case SDL_KEYUP:
                if (auto in = keys_.release(e.key.keysym.scancode)) return in;
                break;
            default:
                break;
        }
    }
    if (redrawAll_ && picture_.width > 0) {
        redrawAll_ = false;
        blit(0, 0, picture_.width, picture_.height, true);
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<Display> makeWindowDisplay(const MachineConfig& cfg) {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x == nullptr || *x == '\0') && (wayland == nullptr || *wayland == '\0')) {
        throw StartupError{
            "--display=window needs a desktop, and DISPLAY and WAYLAND_DISPLAY are unset; use "
            "--display=terminal"};
    }
    // The desktop the environment names, and nothing else: SDL would otherwise fall back to a
    // window nobody sees.
    const bool onX = x != nullptr && *x != '\0';
    SDL_SetHint(SDL_HINT_VIDEODRIVER, onX ? "x11" : "wayland");
    // The picture is drawn here and sent as it is (shared memory on X): no OpenGL, whose
    // software rasteriser's threads would cost more than the picture.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The machine handles SIGINT and SIGTERM itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        const std::string where =
            onX ? "DISPLAY=" + std::string(x) : "WAYLAND_DISPLAY=" + std::string(wayland);
        throw StartupError{"--display=window cannot reach the desktop at " + where + " (" +
                           SDL_GetError() + "); use --display=terminal"};
    }
    // The text page's size at start; the window follows the picture when the mode changes.
    const bool mono = cfg.adapter == Adapter::mono;
    const ShownSize s = shownSize(720, mono ? 350 : 400, cfg.squarePixels);
    int scale = cfg.windowScale;
    SDL_Rect usable{0, 0, 0, 0};
    const bool knowsDesktop =
        SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0;
    if (scale == 0) {
        // The largest whole number that leaves room on the desktop.
        scale =
            knowsDesktop
                ? std::max(1, std::min(usable.w * 9 / 10 / s.width, usable.h * 9 / 10 / s.height))
                : 1;
    } else if (knowsDesktop && !cfg.windowFit) {
        // A window larger than the desktop would show only a corner of the page.
        const int largest = std::max(1, std::min(usable.w / s.width, usable.h / s.height));
        if (scale > largest) {
            throw StartupError{"--scale=" + std::to_string(scale) + " makes a window of " +
                               std::to_string(s.width * scale) + " x " +
                               std::to_string(s.height * scale) + " on a desktop of " +
                               std::to_string(usable.w) + " x " + std::to_string(usable.h) +
                               "; the largest that fits is --scale=" + std::to_string(largest)};
        }
    }
    const std::string title =
        cfg.programName + " - " + (mono ? "monochrome adapter (Hercules)" : "VGA colour adapter");
    SDL_Window* w = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                     s.width * scale, s.height * scale,
                                     SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (w == nullptr) {
        std::string why = SDL_GetError();
        SDL_Quit();
        throw StartupError{"--display=window cannot open a window: " + why};
    }
    // Every key comes as its scancode; no text input or input method is wanted.
    SDL_StopTextInput();
    return std::make_unique<WindowDisplay>(cfg, w, scale);
}

}  // namespace machine

#if defined(__SANITIZE_ADDRESS__)
// libdbus, which SDL opens for the desktop's services, keeps a buffer it never frees.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif
