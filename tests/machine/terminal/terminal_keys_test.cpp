// Host keys as ncurses reads them, turned into PC key codes.
#include <curses.h>
#include <gtest/gtest.h>

#include "machine/host/terminal_keys.h"
#include "tests/support/run.h"

namespace {

using machine::HostInput;
using machine::translateTerminalKey;

struct KeyCase {
    bool keyCode;
    std::uint32_t value;
    std::uint16_t want;
};

TEST(TerminalKeys, FunctionKeysAndCharactersBecomePcKeyCodes) {
    const KeyCase cases[] = {
        {true, KEY_UP, 0x4800},    {true, KEY_DOWN, 0x5000},      {true, KEY_LEFT, 0x4B00},
        {true, KEY_RIGHT, 0x4D00}, {true, KEY_HOME, 0x4700},      {true, KEY_END, 0x4F00},
        {true, KEY_PPAGE, 0x4900}, {true, KEY_NPAGE, 0x5100},     {true, KEY_IC, 0x5200},
        {true, KEY_DC, 0x5300},    {true, KEY_BACKSPACE, 0x0E08}, {true, KEY_ENTER, 0x1C0D},
        {true, KEY_F(1), 0x3B00},  {true, KEY_F(2), 0x3C00},      {true, KEY_F(10), 0x4400},
        {true, KEY_F(11), 0x8500}, {true, KEY_F(12), 0x8600},     {true, KEY_F(13), 0x5400},
        {true, KEY_F(22), 0x5D00}, {true, KEY_BTAB, 0x0F00},      {false, '\r', 0x1C0D},
        {false, 0x1B, 0x011B},     {false, 0x7F, 0x0E08},         {false, 0x08, 0x0E08},
        {false, '\t', 0x0F09},     {false, ' ', 0x3920},          {false, 'a', 0x1E61},
        {false, 'A', 0x1E41},      {false, 'z', 0x2C7A},          {false, '0', 0x0B30},
        {false, '9', 0x0A39},      {false, '!', 0x0221},          {false, '/', 0x352F},
        {false, '\\', 0x2B5C},     {false, '~', 0x297E},          {false, 0x01, 0x1E01},
        {false, 0x03, 0x2E03},     {false, 0x1A, 0x2C1A},         {false, '\n', 0x240A},
        {false, U'é', 0x0082},     {false, U'½', 0x00AB},
    };
    for (const KeyCase& c : cases) {
        auto in = translateTerminalKey(c.keyCode, c.value);
        ASSERT_TRUE(in.has_value()) << std::hex << c.value;
        EXPECT_EQ(in->kind, HostInput::Kind::key) << std::hex << c.value;
        EXPECT_EQ(in->code, c.want) << std::hex << "key " << c.value;
    }
}

TEST(TerminalKeys, CtrlBackslashQuitsAndUnknownKeysAreDropped) {
    auto quit = translateTerminalKey(false, 0x1C);
    ASSERT_TRUE(quit.has_value());
    EXPECT_EQ(quit->kind, HostInput::Kind::quit);
    for (auto [keyCode, value] : {std::pair<bool, std::uint32_t>{true, KEY_MOUSE},
                                  {true, KEY_F(30)},
                                  {false, U'€'},
                                  {false, U'☺'}}) {
        EXPECT_FALSE(translateTerminalKey(keyCode, value).has_value()) << std::hex << value;
    }
}

TEST(TerminalStart, NoTerminalOnStandardInputOrOutputIsAStartupError) {
    std::string err;
    EXPECT_EQ(testing_support::runBinary("tazvel", {}, &err), 2);
    EXPECT_EQ(err,
              "tazvel: --display=terminal needs a terminal on standard input and output; use "
              "--display=headless\n");
}

}  // namespace
