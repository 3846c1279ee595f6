// A virtual X server of the test's own (Xvfb) and what a test does to a window on it: find it by
// its title, read its pixels back from the server, type keys into it, ask it to close.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/png_image.h"

using Display = struct _XDisplay;

namespace window_test {

class XServer {
  public:
    // Starts Xvfb with a screen of 1920 × 1200 at 24 bits; throws std::runtime_error when it
    // cannot be started or does not answer within the limit.
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& name() const { return name_; }  // ":N", for DISPLAY
    ::Display* connection() const { return x_; }

    // The top-level window whose title starts with prefix, once it is shown (or, with shown
    // false, once it exists); waits up to limit.
    std::optional<unsigned long> findWindow(const std::string& prefix,
                                            std::chrono::milliseconds limit, bool shown = true);
    // The window's pixels as the server holds them.
    testing_support::PngImage grab(unsigned long window);
    // Presses and releases of keys as X names them ("Up", "F2", "a", "Escape"; several apart
    // by blanks), with the modifiers "shift", "control", "alt" held down around them.
    void typeKey(unsigned long window, const std::string& keysym,
                 const std::vector<std::string>& modifiers = {});
    // What the desktop's close button does: WM_DELETE_WINDOW to the window.
    void askToClose(unsigned long window);
    // Whether the window still exists.
    bool exists(unsigned long window);

  private:
    int pid_ = -1;
    std::string name_;
    ::Display* x_ = nullptr;
};

// Whether image is picture with each pixel a scale × scale block (or, with shownHeight, scale
// wide and stretched to shownHeight rows in all, each window row the picture row it falls on);
// the first difference in why.
bool scaledCopy(const testing_support::PngImage& image, const testing_support::PngImage& picture,
                int scale, std::string* why, int shownHeight = 0);

// The X server of the running test suite.
inline XServer* server = nullptr;

// A test suite whose programs draw on an X server of its own, started once for the suite, as
// the only desktop they can see.
class OnItsOwnXServer : public testing::Test {
  public:
    static void SetUpTestSuite() {
        server = new XServer();
        setenv("DISPLAY", server->name().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
};

}  // namespace window_test
