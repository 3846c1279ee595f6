// The window's keys reach the program as the PC's key codes; closing the window and Ctrl-\ end
// the run; without a desktop the start fails with one line.
#include <SDL2/SDL_scancode.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "machine/host/window/window_keys.h"
#include "machine/pc/machine.h"
#include "machine/run/run.h"
#include "machine/services.h"
#include "tests/machine/window/x_server.h"
#include "tests/support/png_image.h"
#include "tests/support/run.h"

namespace {

using namespace std::chrono_literals;
using machine::WindowKeys;
using machine::WindowModifiers;
using testing_support::PngImage;
using testing_support::TempDir;
using window_test::XServer;

struct KeyCase {
    int scancode;
    WindowModifiers mods;
    std::uint16_t code;
};

TEST(WindowKeyCodes, AreTheBiosCodesOfAUsKeyboard) {
    const WindowModifiers none, shift{true}, ctrl{false, true}, alt{false, false, true};
    const WindowModifiers num{false, false, false, true}, caps{false, false, false, false, true};
    const WindowModifiers numShift{true, false, false, true},
        capsShift{true, false, false, false, true};
    const KeyCase cases[] = {
        {SDL_SCANCODE_A, none, 0x1E61},           {SDL_SCANCODE_A, shift, 0x1E41},
        {SDL_SCANCODE_A, caps, 0x1E41},           {SDL_SCANCODE_A, capsShift, 0x1E61},
        {SDL_SCANCODE_A, ctrl, 0x1E01},           {SDL_SCANCODE_X, alt, 0x2D00},
        {SDL_SCANCODE_Z, ctrl, 0x2C1A},           {SDL_SCANCODE_M, none, 0x326D},
        {SDL_SCANCODE_1, none, 0x0231},           {SDL_SCANCODE_1, shift, 0x0221},
        {SDL_SCANCODE_0, none, 0x0B30},           {SDL_SCANCODE_0, alt, 0x8100},
        {SDL_SCANCODE_2, ctrl, 0x0300},           {SDL_SCANCODE_6, ctrl, 0x071E},
        {SDL_SCANCODE_RETURN, none, 0x1C0D},      {SDL_SCANCODE_RETURN, ctrl, 0x1C0A},
        {SDL_SCANCODE_ESCAPE, none, 0x011B},      {SDL_SCANCODE_BACKSPACE, none, 0x0E08},
        {SDL_SCANCODE_TAB, shift, 0x0F00},        {SDL_SCANCODE_SPACE, none, 0x3920},
        {SDL_SCANCODE_F1, none, 0x3B00},          {SDL_SCANCODE_F2, none, 0x3C00},
        {SDL_SCANCODE_F10, none, 0x4400},         {SDL_SCANCODE_F1, shift, 0x5400},
        {SDL_SCANCODE_F1, ctrl, 0x5E00},          {SDL_SCANCODE_F1, alt, 0x6800},
        {SDL_SCANCODE_F11, none, 0x8500},         {SDL_SCANCODE_F12, alt, 0x8C00},
        {SDL_SCANCODE_UP, none, 0x4800},          {SDL_SCANCODE_DOWN, none, 0x5000},
        {SDL_SCANCODE_LEFT, ctrl, 0x7300},        {SDL_SCANCODE_RIGHT, alt, 0x9D00},
        {SDL_SCANCODE_HOME, none, 0x4700},        {SDL_SCANCODE_PAGEDOWN, ctrl, 0x7600},
        {SDL_SCANCODE_DELETE, none, 0x5300},      {SDL_SCANCODE_SEMICOLON, shift, 0x273A},
        {SDL_SCANCODE_APOSTROPHE, shift, 0x2822}, {SDL_SCANCODE_SLASH, shift, 0x353F},
        {SDL_SCANCODE_KP_8, none, 0x4800},        {SDL_SCANCODE_KP_8, num, 0x4838},
        {SDL_SCANCODE_KP_8, numShift, 0x4800},    {SDL_SCANCODE_KP_8, shift, 0x4838},
        {SDL_SCANCODE_KP_0, num, 0x5230},         {SDL_SCANCODE_KP_PERIOD, none, 0x5300},
        {SDL_SCANCODE_KP_ENTER, none, 0x1C0D},    {SDL_SCANCODE_KP_MINUS, none, 0x4A2D},
        {SDL_SCANCODE_KP_PLUS, none, 0x4E2B},     {SDL_SCANCODE_KP_MULTIPLY, none, 0x372A},
    };
    for (const KeyCase& c : cases) {
        WindowKeys keys;
        auto in = keys.press(c.scancode, c.mods);
        ASSERT_TRUE(in.has_value()) << "scancode " << c.scancode;
        EXPECT_EQ(in->kind, machine::HostInput::Kind::key);
        EXPECT_EQ(in->code, c.code)
            << "scancode " << c.scancode << " gave " << std::hex << in->code;
    }
}

TEST(WindowKeyCodes, CtrlBackslashIsTheCommandKeyAndAltWithKeypadDigitsTypesTheirCharacter) {
    WindowKeys keys;
    auto command = keys.press(SDL_SCANCODE_BACKSLASH, WindowModifiers{false, true});
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->kind, machine::HostInput::Kind::command);
    auto shiftedPageUp = keys.press(SDL_SCANCODE_PAGEUP, WindowModifiers{true});
    ASSERT_TRUE(shiftedPageUp.has_value());
    EXPECT_EQ(shiftedPageUp->kind, machine::HostInput::Kind::scrollBack);
    // Alt held, 6 and 5 on the keypad, Alt let go: "A" with no scan code, as the BIOS gives it.
    const WindowModifiers alt{false, false, true};
    EXPECT_FALSE(keys.press(SDL_SCANCODE_KP_6, alt).has_value());
    EXPECT_FALSE(keys.press(SDL_SCANCODE_KP_5, alt).has_value());
    auto a = keys.release(SDL_SCANCODE_LALT);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->code, 0x0041);
    // Alt alone gives nothing.
    EXPECT_FALSE(keys.release(SDL_SCANCODE_LALT).has_value());
    // A key with no code (Alt and a keypad operator has one, Ctrl and = has none).
    EXPECT_FALSE(keys.press(SDL_SCANCODE_EQUALS, WindowModifiers{false, true}).has_value());
}

using window_test::server;

class WindowRun : public window_test::OnItsOwnXServer {};

// Shows the code of each key it reads, four hex digits a key, from the top left; ends after
// count keys.
constexpr int echoCount = 12;
void keyEcho() {
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < echoCount; ++i) {
        const std::uint16_t k = pc::readKey();
        for (int d = 0; d < 4; ++d) {
            pc::pokeByte(0xB800, static_cast<std::uint16_t>(2 * (5 * i + d)),
                         static_cast<std::uint8_t>(hex[(k >> (12 - 4 * d)) & 15]));
        }
    }
}

// Whether the child ended within limit (its wait status in status); after the limit it is
// killed.
bool exitsWithin(pid_t pid, int& status, std::chrono::milliseconds limit) {
    if (testing_support::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
        return true;
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

TEST_F(WindowRun, KeysTypedIntoTheWindowReachTheProgramAsPcKeyCodes) {
    TempDir dir;
    // The program runs in a child process of its own, as it does for a user; it leaves the
    // page it showed in a file.
    const std::filesystem::path page = dir / "page";
    pid_t pid = fork();
    if (pid == 0) {
        machine::MachineConfig cfg = testing_support::headlessConfig(dir);
        cfg.display = machine::DisplayKind::window;
        cfg.programName = "keyecho";
        cfg.windowScale = 1;
        int code = 3;
        try {
            machine::Machine m(cfg, machine::linuxHost(), machine::makeWindowDisplay(cfg));
            code = m.run(keyEcho);
            testing_support::writeFile(
                page, std::string(reinterpret_cast<const char*>(m.segment(0xB800)), 4000));
        } catch (...) {
        }
        _exit(code);
    }
    auto w = server->findWindow("keyecho - ", 10s);
    ASSERT_TRUE(w.has_value());
    const std::pair<const char*, std::vector<std::string>> keys[] = {
        {"Up", {}},        {"Return", {}},        {"Escape", {}},         {"F2", {}},
        {"a", {}},         {"x", {"alt"}},        {"a", {"shift"}},       {"c", {"control"}},
        {"F1", {"shift"}}, {"Left", {"control"}}, {"KP_6 KP_5", {"alt"}}, {"KP_Add", {}},
    };
    for (const auto& [name, mods] : keys) server->typeKey(*w, name, mods);
    int status = 0;
    ASSERT_TRUE(exitsWithin(pid, status, 10s)) << "the program still waits for keys";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string shown = testing_support::readFile(page);
    std::string codes;
    for (std::size_t i = 0; i < 2 * 5 * echoCount && i < shown.size(); i += 2) codes += shown[i];
    EXPECT_EQ(codes, "4800 1C0D 011B 3C00 1E61 2D00 1E41 2E03 5400 7300 0041 4E2B ");
}

// The host's notes follow the window's title: a note posted on another thread is there after the
// program's name and the adapter, and goes when it is taken away.
TEST_F(WindowRun, TheHostsNotesFollowTheTitle) {
    TempDir dir;
    pid_t pid = fork();
    if (pid == 0) {
        machine::MachineConfig cfg = testing_support::headlessConfig(dir);
        cfg.display = machine::DisplayKind::window;
        cfg.programName = "notes";
        cfg.windowScale = 1;
        int code = 3;
        try {
            machine::Machine m(cfg, machine::linuxHost(), machine::makeWindowDisplay(cfg));
            code = m.run([] {
                std::thread([] {
                    machine::current().notes().post("adc", "the source is gone");
                }).join();
                pc::readKey();
                machine::current().notes().post("adc", "");
                pc::readKey();
            });
        } catch (...) {
        }
        _exit(code);
    }
    const std::string title = "notes - VGA colour adapter";
    auto w = server->findWindow(title + " - the source is gone", 10s);
    EXPECT_TRUE(w.has_value()) << "the note in the title";
    if (w) {
        server->typeKey(*w, "a");
        EXPECT_TRUE(testing_support::waitFor(
            [&] {
                return server->findWindow(title, 100ms) == w &&
                       !server->findWindow(title + " - ", 100ms);
            },
            10s))
            << "the note taken away";
        server->typeKey(*w, "a");
    }
    int status = 0;
    ASSERT_TRUE(exitsWithin(pid, status, 10s)) << "the program still waits for keys";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A built program started with the window display on the test's X server.
class Child {
  public:
    Child(const std::string& program, const std::vector<std::string>& args, const TempDir& dir)
        : err_(dir / "child.err") {
        std::vector<std::string> argv{testing_support::binaryPath(program).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            int devNull = open("/dev/null", O_RDWR);
            int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(e, 2);
            std::vector<char*> cargv;
            for (auto& a : argv) cargv.push_back(a.data());
            cargv.push_back(nullptr);
            execv(cargv[0], cargv.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // The exit status once the program ended, or −1 when it still runs after the limit.
    int wait(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (true) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= until) return -1;
            std::this_thread::sleep_for(10ms);
        }
    }
    std::string err() const { return testing_support::readFile(err_); }

  private:
    pid_t pid_ = -1;
    std::filesystem::path err_;
};

// Reads the window back until it shows the picture, within a limit.
bool showsPicture(unsigned long window, const PngImage& picture, std::string* why) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    do {
        if (window_test::scaledCopy(server->grab(window), picture, 1, why)) return true;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// A key as X names it and as a key script names it.
struct Key {
    const char* x;
    const char* script;
};

// Snapshots of the screens that the keys give one after another on a headless run of the
// program: k1.png after the first key, k2.png after the second… A clock of "host" lets a pause
// after each key take real time, for what a device thread brings in (the loopback's bytes).
void snapEachKey(const std::string& program, const std::vector<std::string>& options,
                 const std::vector<Key>& keys, const TempDir& dir, const char* clock = "virtual") {
    std::string script;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        script += std::string(keys[i].script) + " wait 0.2 snap k" + std::to_string(i + 1) + " ";
    }
    testing_support::writeFile(dir / "k", script);
    std::vector<std::string> args{"--display=headless", std::string("--clock=") + clock,
                                  "--keys=" + (dir / "k").string(),
                                  "--snap-dir=" + dir.path().string()};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_EQ(testing_support::runBinary(program, args), 0);
}

// Types the keys into the window one at a time, each once the screen the key before gave is
// shown.
void typeFollowingTheScreens(unsigned long window, const std::vector<Key>& keys,
                             const TempDir& dir) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        server->typeKey(window, keys[i].x);
        std::string why;
        ASSERT_TRUE(showsPicture(
            window, testing_support::readPng(dir / ("k" + std::to_string(i + 1) + ".png")), &why))
            << "after key " << i + 1 << " (" << keys[i].x << "): " << why;
    }
}

TEST_F(WindowRun, TazvelFollowsTheKeysAndClosingTheWindowEndsItAsCtrlBackslashTwiceDoes) {
    TempDir dir;
    std::filesystem::create_directories(dir / "c");
    const std::string driveC = "--drive-c=" + (dir / "c").string();
    const std::vector<Key> keys = {{"a", "key:1E61"}, {"Down", "Down"},    {"Down", "Down"},
                                   {"Up", "Up"},      {"Return", "Enter"}, {"Escape", "Esc"}};
    snapEachKey("tazvel", {driveC}, keys, dir);
    for (const char* ending : {"close", "ctrl-backslash"}) {
        SCOPED_TRACE(ending);
        Child child("tazvel",
                    {"--display=window", "--scale=1", "--aspect=square", "--clock=virtual", driveC},
                    dir);
        auto w = server->findWindow("tazvel - VGA colour adapter", 10s);
        ASSERT_TRUE(w.has_value()) << child.err();
        typeFollowingTheScreens(*w, keys, dir);
        if (std::string(ending) == "close") {
            server->askToClose(*w);
        } else {
            server->typeKey(*w, "backslash backslash", {"control"});
        }
        EXPECT_EQ(child.wait(10s), 0) << child.err();
        EXPECT_EQ(child.err(), "");
        EXPECT_FALSE(server->exists(*w));
    }
}

// Whether the window shows the picture with the command row over its last row of text: every row
// above as the picture has it, and the last sixteen mostly the row's light grey.
bool rowOverPicture(const PngImage& window, const PngImage& picture, std::string* why) {
    if (window.width != picture.width || window.height != picture.height) {
        *why =
            "the window is " + std::to_string(window.width) + " x " + std::to_string(window.height);
        return false;
    }
    const int band = picture.height - picture.height / 25;
    for (int y = 0; y < band; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (!(window.at(x, y) == picture.at(x, y))) {
                *why = "pixel " + std::to_string(x) + "," + std::to_string(y) + " changed";
                return false;
            }
        }
    }
    int grey = 0;
    for (int y = band; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x)
            grey += window.at(x, y) == PngImage::Pixel{0xAA, 0xAA, 0xAA};
    }
    *why = std::to_string(grey) + " light grey pixels in the last row";
    return grey > picture.width * (picture.height - band) / 2;
}

// In the window, Ctrl-\ draws the command row over the picture's last row of text and leaves
// the rest as it was; Esc, or a key that is no command, takes it away with the picture just as
// before (the key reached nothing); Ctrl-\ then q ends the run with status 0.
TEST_F(WindowRun, TheCommandRowStandsOverTheLastRowAndGoesWithoutAKeyReachingTheProgram) {
    TempDir dir;
    std::filesystem::create_directories(dir / "c");
    const std::string driveC = "--drive-c=" + (dir / "c").string();
    const std::vector<Key> keys = {{"a", "key:1E61"}};
    snapEachKey("tazvel", {driveC}, keys, dir);
    const PngImage menu = testing_support::readPng(dir / "k1.png");
    Child child("tazvel",
                {"--display=window", "--scale=1", "--aspect=square", "--clock=virtual", driveC},
                dir);
    auto w = server->findWindow("tazvel - VGA colour adapter", 10s);
    ASSERT_TRUE(w.has_value()) << child.err();
    typeFollowingTheScreens(*w, keys, dir);
    for (const char* closing : {"Escape", "Down"}) {
        SCOPED_TRACE(closing);
        server->typeKey(*w, "backslash", {"control"});
        std::string why;
        EXPECT_TRUE(testing_support::waitFor(
            [&] { return rowOverPicture(server->grab(*w), menu, &why); }, 10s))
            << why;
        server->typeKey(*w, closing);
        EXPECT_TRUE(showsPicture(*w, menu, &why)) << why;
    }
    server->typeKey(*w, "backslash", {"control"});
    server->typeKey(*w, "q");
    EXPECT_EQ(child.wait(10s), 0) << child.err();
    EXPECT_FALSE(server->exists(*w));
}

TEST_F(WindowRun, SertermsTerminalSendsTheKeysAndF2ReturnsToTheSettings) {
    TempDir dir;
    // The other lines' pty links, and the folder's lock, in a folder of this test's own.
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    // Config, group 0, port 0, the editor programs the UART; back out; Telnet, port 0: the
    // terminal, where the loopback plug sends each key back; F2 returns to the settings.
    const std::vector<Key> keys = {{"Return", "Enter"}, {"Return", "Enter"}, {"Return", "Enter"},
                                   {"Return", "Enter"}, {"Escape", "Esc"},   {"Escape", "Esc"},
                                   {"Right", "Right"},  {"Return", "Enter"}, {"Return", "Enter"},
                                   {"h", "key:2368"},   {"i", "key:1769"},   {"F2", "F2"}};
    snapEachKey("serterm", {"--uart=3f8=loopback"}, keys, dir, "host");
    Child child("serterm",
                {"--display=window", "--scale=1", "--aspect=square", "--clock=virtual",
                 "--uart=3f8=loopback"},
                dir);
    auto w = server->findWindow("serterm - ", 10s);
    ASSERT_TRUE(w.has_value()) << child.err();
    typeFollowingTheScreens(*w, keys, dir);
    server->askToClose(*w);
    EXPECT_EQ(child.wait(10s), 0) << child.err();
}

TEST(WindowStart, WithoutADesktopFailsWithOneLineBeforeAnythingStarts) {
    TempDir dir;
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display != nullptr ? display : "";
    struct Case {
        const char* display;
        const char* says;
    };
    for (const Case& c : {Case{nullptr, "DISPLAY and WAYLAND_DISPLAY are unset"},
                          Case{":999", "cannot reach the desktop"}}) {
        if (c.display == nullptr) {
            unsetenv("DISPLAY");
        } else {
            setenv("DISPLAY", c.display, 1);
        }
        unsetenv("WAYLAND_DISPLAY");
        std::string err;
        EXPECT_EQ(testing_support::runBinary(
                      "tazvel", {"--display=window", "--drive-c=" + dir.path().string()}, &err),
                  2);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    if (display != nullptr) {
        setenv("DISPLAY", saved.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

}  // namespace
