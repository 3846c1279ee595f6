/*
 * Starts a private Xvfb server and acts as a second client on it, so that a test can watch and
 * drive a program's window from outside. The constructor waits for the server's display number and
 * opens the one connection that the other methods share. findWindow gives the window id that the
 * reading, typing and closing calls take. grab turns a window into an RGB image, which scaledCopy
 * compares with a picture. Keys and close requests go out as synthetic events, followed by a sync
 * so that the server has handled them before the call returns.
 */
#include "tests/machine/window/x_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

namespace window_test {

namespace {

using Clock = std::chrono::steady_clock;

// Gives an empty string for a window with no title or one that has just gone. Xlib allocates the
// name, so it is copied and then freed.
std::string titleOf(::Display* x, Window w) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(x, w, &name) != 0 && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

// Counts the zero bits below a colour mask: 0xFF0000 gives 16, 0x00FF00 gives 8. The test for 0
// keeps an empty mask from looping for ever.
int channelShift(unsigned long mask) {
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++s;
    }
    return s;
}

}  // namespace

XServer::XServer() {
    int fds[2];
    // Close-on-exec keeps these descriptors out of other programs that the test process starts.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        // The server writes its display number to the pipe once it takes connections, and ends
        // with the test program however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(fds[1], 3);
        int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 1);
        dup2(devNull, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
        // Reached only when execlp fails. _exit skips the exit handlers and stream buffers copied
        // from the test program.
        _exit(127);
    }
    // With the parent's write end closed, a server that dies brings end of file to the read below,
    // instead of a wait for the whole 30 seconds.
    close(fds[1]);
    std::string number;
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
        // Waits in slices of 200 ms so that the deadline is checked even when nothing arrives.
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char c = 0;
        if (read(fds[0], &c, 1) != 1) break;  // the server ended (Xvfb missing: exit 127)
        if (c == '\n') break;
        number += c;
    }
    close(fds[0]);
    // The destructor does not run when a constructor throws, so the child is ended and reaped
    // here.
    if (number.empty()) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("Xvfb did not start (./do installs Debian's xvfb)");
    }
    name_ = ":" + number;
    // A window may go while a test still talks to it: that is for the test to check, not a
    // reason to end the test program, as Xlib's own handler does.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    x_ = XOpenDisplay(name_.c_str());
    if (x_ == nullptr) throw std::runtime_error("cannot connect to Xvfb at " + name_);
}

XServer::~XServer() {
    // The connection goes first: closing it still talks to the server, and Xlib ends the whole
    // process when it finds the server gone.
    if (x_ != nullptr) XCloseDisplay(x_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

// Looks at least once, even with a limit of 0, and only at direct children of the root window. The
// title needs to start with the prefix; with shown set, the window must also be viewable, not
// merely created.
std::optional<unsigned long> XServer::findWindow(const std::string& prefix,
                                                 std::chrono::milliseconds limit, bool shown) {
    const auto until = Clock::now() + limit;
    do {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        std::optional<unsigned long> found;
        if (XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &n) != 0) {
            for (unsigned i = 0; i < n && !found; ++i) {
                XWindowAttributes a;
                if (titleOf(x_, children[i]).rfind(prefix, 0) == 0 &&
                    XGetWindowAttributes(x_, children[i], &a) != 0 &&
                    (!shown || a.map_state == IsViewable)) {
                    found = children[i];
                }
            }
            if (children != nullptr) XFree(children);
        }
        if (found) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < until);
    return std::nullopt;
}

testing_support::PngImage XServer::grab(unsigned long window) {
    XWindowAttributes a;
    if (XGetWindowAttributes(x_, window, &a) == 0) throw std::runtime_error("no such window");
    // X refuses this for a window that is not viewable or lies partly off the screen, and the null
    // result then becomes an exception.
    XImage* img = XGetImage(x_, window, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (img == nullptr) throw std::runtime_error("XGetImage failed");
    testing_support::PngImage out;
    out.width = a.width;
    out.height = a.height;
    out.rgb.resize(static_cast<std::size_t>(a.width) * a.height * 3);
    const int rs = channelShift(img->red_mask), gs = channelShift(img->green_mask),
              bs = channelShift(img->blue_mask);
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            std::uint8_t* to = out.rgb.data() + (static_cast<std::size_t>(y) * a.width + x) * 3;
            // Mask, then shift: with a red mask of 0xFF0000, pixel 0x123456 gives 0x12. The cast
            // relies on channels of 8 bits, as on the 24-bit screen started above.
            to[0] = static_cast<std::uint8_t>((p & img->red_mask) >> rs);
            to[1] = static_cast<std::uint8_t>((p & img->green_mask) >> gs);
            to[2] = static_cast<std::uint8_t>((p & img->blue_mask) >> bs);
        }
    }
    XDestroyImage(img);
    return out;
}

// keysym may hold several names split by spaces: "KP_6 KP_5" types both in turn while the
// modifiers stay down. All names are looked up first, so an unknown one throws before any event is
// sent.
void XServer::typeKey(unsigned long window, const std::string& keysym,
                      const std::vector<std::string>& modifiers) {
    std::vector<KeySym> keys;
    std::istringstream names(keysym);
    for (std::string n; names >> n;) {
        KeySym k = XStringToKeysym(n.c_str());
        if (k == NoSymbol) throw std::runtime_error("no key " + n);
        keys.push_back(k);
    }
    auto send = [&](KeySym k, int type, unsigned withState) {
        XKeyEvent e{};
        e.display = x_;
        e.window = window;
        e.root = DefaultRootWindow(x_);
        e.same_screen = True;
        e.keycode = XKeysymToKeycode(x_, k);
        e.state = withState;
        e.type = type;
        // Each event a moment after the one before, as from a keyboard.
        static Time clock = 1000;
        clock += 10;
        e.time = clock;
        // Sent straight to the window, so no keyboard focus is needed. The server's own modifier
        // state does not change, which is why each event carries it in its state field.
        XSendEvent(x_, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                   reinterpret_cast<XEvent*>(&e));
    };
    // The modifier keys are pressed before the key and let go after it, as a person types.
    std::vector<KeySym> held;
    unsigned heldState = 0;
    for (const std::string& m : modifiers) {
        KeySym k = m == "shift" ? XK_Shift_L : m == "control" ? XK_Control_L : XK_Alt_L;
        // An X key event carries the modifiers held just before it, so the first modifier goes out
        // with state 0 and its mask is added afterwards. Any name but shift and control counts as
        // Alt.
        send(k, KeyPress, heldState);
        held.push_back(k);
        heldState |= m == "shift" ? ShiftMask : m == "control" ? ControlMask : Mod1Mask;
    }
    for (KeySym k : keys) {
        send(k, KeyPress, heldState);
        send(k, KeyRelease, heldState);
    }
    for (auto it = held.rbegin(); it != held.rend(); ++it) send(*it, KeyRelease, heldState);
    XSync(x_, False);
}

// Sends the message a window manager sends for the close button. It only asks: the window stays
// until its program acts on it.
void XServer::askToClose(unsigned long window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, window, False, NoEventMask, &e);
    XSync(x_, False);
}

bool XServer::exists(unsigned long window) {
    XWindowAttributes a;
    return XGetWindowAttributes(x_, window, &a) != 0;
}

// Window pixel (x, y) must equal picture pixel (x / scale, y * picture.height / height), rounded
// down. At scale 2, column 5 falls on picture column 2; with 400 rows shown as 540, row 539 falls
// on row 399. why may be null, and is left alone on a match.
bool scaledCopy(const testing_support::PngImage& image, const testing_support::PngImage& picture,
                int scale, std::string* why, int shownHeight) {
    const int height = shownHeight > 0 ? shownHeight : picture.height * scale;
    // The sizes are checked first, which keeps the picture coordinates computed below within
    // bounds.
    if (image.width != picture.width * scale || image.height != height) {
        if (why != nullptr) {
            *why = "window " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                   ", picture " + std::to_string(picture.width) + " x " +
                   std::to_string(picture.height) + " at scale " + std::to_string(scale);
        }
        return false;
    }
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (!(image.at(x, y) == picture.at(x / scale, y * picture.height / height))) {
                if (why != nullptr) {
                    *why = "first difference at window pixel " + std::to_string(x) + ", " +
                           std::to_string(y);
                }
                return false;
            }
        }
    }
    return true;
}

}  // namespace window_test
