/*
 * Checks key scripts from two sides: what the parser makes of the text, and what a run does with
 * the steps. Parsing cases hand text to KeyScript::parse under the source name k and compare the
 * steps, or the message of the StartupError it throws. One case loads big scripts in a forked
 * child to measure their memory. The run cases pair a script with an endless program, so that a
 * run ends through its script, and read the screen from the snapshots. The last two start the
 * tazvel binary and check exit status and error output.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "machine/common/keys.h"
#include "machine/pc/key_script.h"
#include "machine/pc/machine.h"
#include "machine/services.h"
#include "tests/support/run.h"

using namespace testing_support;
using machine::KeyScript;
using machine::ScriptStep;

namespace {

TEST(KeyScript, ParsesKeyNamesTextWaitsSnapsAndComments) {
    KeyScript s = KeyScript::parse(
        "enter ESC Backspace tab Up down LEFT Right F1 f10 Home End PgUp PgDn Ins Del\n"
        "\"Ab/:\"  # a comment \"not text\"\n"
        "wait 0.25 snap first-shot wait 2\n",
        "k");
    std::vector<std::uint16_t> keys;
    for (const ScriptStep& st : s.steps) {
        if (st.kind == ScriptStep::Kind::key) keys.push_back(st.key);
    }
    // Each value holds the scan code in its high byte and the character in its low byte, 0 where
    // the key types none: Enter is 1Ch with 0Dh, Up is 48h with 00h. The last four come from the
    // quoted text, one key a character.
    std::vector<std::uint16_t> want = {0x1C0D, 0x011B, 0x0E08, 0x0F09, 0x4800, 0x5000, 0x4B00,
                                       0x4D00, 0x3B00, 0x4400, 0x4700, 0x4F00, 0x4900, 0x5100,
                                       0x5200, 0x5300, 0x1E41, 0x3062, 0x352F, 0x273A};
    EXPECT_EQ(keys, want);
    // Twenty keys, two waits and a snap make 23 steps; the quoted words inside the comment add
    // none. The indexes below rely on this size.
    ASSERT_EQ(s.steps.size(), want.size() + 3);
    EXPECT_EQ(s.steps[20].kind, ScriptStep::Kind::wait);
    EXPECT_EQ(s.steps[20].waitNs, 250'000'000);
    EXPECT_EQ(s.steps[21].name, "first-shot");
    EXPECT_EQ(s.steps[22].waitNs, 2'000'000'000);
    // Read again from the start, the steps are the same.
    EXPECT_EQ(s.steps[1].key, 0x011B);
    EXPECT_EQ(s.steps[21].line, 3);
}

TEST(KeyScript, KeysAreTakenUnderTheirUsualOtherNames) {
    const struct {
        const char* alias;
        const char* name;
    } cases[] = {{"Return", "Enter"},   {"ESCAPE", "Esc"},   {"BkSp", "Backspace"},
                 {"bs", "Backspace"},   {"PageUp", "PgUp"},  {"PgDown", "PgDn"},
                 {"pagedown", "PgDn"},  {"Insert", "Ins"},   {"Delete", "Del"},
                 {"Spacebar", "Space"}, {"escape", "escape"}};
    for (const auto& c : cases) {
        const auto alias = machine::keyByName(c.alias);
        ASSERT_TRUE(alias.has_value()) << c.alias;
        EXPECT_EQ(alias, machine::keyByName(c.name)) << c.alias;
        EXPECT_EQ(KeyScript::parse(c.alias, "k").steps.at(0).key, *alias) << c.alias;
    }
    // The table compares lookups only with each other, so one is pinned to its real value: scan
    // code 01h, character 1Bh.
    EXPECT_EQ(machine::keyByName("Escape"), 0x011B);
    EXPECT_FALSE(machine::keyByName("Escapee").has_value());
    // The manual pages of both programs list them.
    for (const char* page : {"tazvel.1", "serterm.1"}) {
        const std::string text = readFile(binaryPath("man") / page);
        for (const char* alias : {"Return", "Escape", "BkSp", "BS", "PageUp", "PgDown", "PageDown",
                                  "Insert", "Delete", "Spacebar"}) {
            EXPECT_NE(text.find(alias), std::string::npos) << page << ": " << alias;
        }
    }
}

TEST(KeyScript, CharactersTypeWithTheirScanCodes) {
    // Shift changes the character but not the scan code: a and A share 1Eh, 1 and ! share 02h.
    struct Case {
        char c;
        std::uint16_t code;
    } cases[] = {{'a', 0x1E61}, {'A', 0x1E41}, {'1', 0x0231}, {'!', 0x0221},  {'0', 0x0B30},
                 {' ', 0x3920}, {'y', 0x1579}, {'N', 0x314E}, {'\\', 0x2B5C}, {'~', 0x297E}};
    for (const Case& c : cases) {
        EXPECT_EQ(machine::keyForChar(static_cast<unsigned char>(c.c)), c.code) << c.c;
    }
    EXPECT_FALSE(machine::keyForChar(0xC4).has_value());
}

TEST(KeyScript, ErrorsNameTheLineAndTheToken) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"Enter\n\nbogus", "k:3: unknown token 'bogus'"},
        {"wait", "k:1: wait needs a number of seconds, not ''"},
        {"wait -1", "k:1: wait needs a number of seconds, not '-1'"},
        {"wait 1x", "k:1: wait needs a number of seconds, not '1x'"},
        {"snap ../x",
         "k:1: snap needs a name of at most 250 letters, digits, - _ or ., not '../x'"},
        {"\n\"open", "k:2: unterminated text"},
        {"F13", "k:1: unknown token 'F13'"},
        // A token after an until's text that is not its limit is read on its own line.
        {"until \"x\"\nbogus", "k:2: unknown token 'bogus'"},
        {"until \"x\"\n\n5 bogus", "k:3: unknown token 'bogus'"},
    };
    for (const Case& c : cases) {
        try {
            KeyScript::parse(c.text, "k");
            ADD_FAILURE() << c.text;
        } catch (const machine::StartupError& e) {
            EXPECT_EQ(e.message, c.message);
        }
    }
}

// A token is shown as text: a control byte from the file escaped (the terminal the message goes
// to never sees it), a token of megabytes refused and cut to a readable length.
TEST(KeyScript, TokensInErrorsAreEscapedAndCut) {
    const std::string big(10'000'000, 'a');
    // Longer than the 250 a snap name may have but far below 4096, so it gets past the general
    // token limit and meets the snap's own.
    const std::string longName(300, 'n');
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"\x1b]0;PWNED\a\x1b[2J", "k:1: unknown token '\\x1b]0;PWNED\\x07\\x1b[2J'"},
        {"wait 1\x9b", "k:1: wait needs a number of seconds, not '1\\x9b'"},
        {"\"a\x9b\"", "k:1: no key types '\\x9b'"},
        {"back\\slash", "k:1: unknown token 'back\\\\slash'"},
        {big,
         "k:1: a token longer than 4096 bytes: '" + std::string(60, 'a') + "… (10000000 bytes)'"},
        {"\"" + big + "\"",
         "k:1: a token longer than 4096 bytes: '" + std::string(60, 'a') + "… (10000000 bytes)'"},
        {"until \"" + big + "\"",
         "k:1: a token longer than 4096 bytes: '" + std::string(60, 'a') + "… (10000000 bytes)'"},
        {"snap " + longName,
         "k:1: snap needs a name of at most 250 letters, digits, - _ or ., not '" +
             std::string(60, 'n') + "… (300 bytes)'"},
    };
    for (const Case& c : cases) {
        try {
            KeyScript::parse(c.text, "k");
            ADD_FAILURE() << c.message;
        } catch (const machine::StartupError& e) {
            EXPECT_EQ(e.message, c.message);
        }
    }
    // The longest token that is taken: a text of 4096 characters, 4096 keys.
    EXPECT_EQ(KeyScript::parse("\"" + std::string(4096, 'x') + "\"", "k").steps.size(), 4096u);
    EXPECT_EQ(KeyScript::parse("snap " + std::string(250, 'n'), "k").steps.size(), 1u);
}

// The peak of resident memory, in bytes, that reading the script in file adds, measured in a
// child process of its own.
long loadPeakBytes(const std::filesystem::path& file) {
    // Carries one long from the child to the parent. A child that dies early leaves the pipe
    // empty, and the parent then returns -1.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Gives the number from a line such as VmRSS: 1234 kB; stol skips the blanks and stops at
        // the unit. Both returns must be long for the lambda's type to be deduced, hence -1L.
        auto status = [](const char* field) {
            std::ifstream in("/proc/self/status");
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
            }
            return -1L;
        };
        // The peak starts again from what is resident now.
        std::ofstream("/proc/self/clear_refs") << "5";
        // The temporary stream above is flushed and closed at its semicolon, so the reset comes
        // before this reading.
        const long before = status("VmRSS:");
        const KeyScript s = KeyScript::load(file);
        long grew = (status("VmHWM:") - before) * 1024;
        if (s.steps.empty()) grew = -1;
        [[maybe_unused]] auto n = write(fds[1], &grew, sizeof grew);
        // _exit skips the exit handlers and the buffered output that the child inherited from the
        // test program.
        _exit(0);
    }
    // While the parent holds a write end, its read would never see end of file if the child died
    // without writing.
    close(fds[1]);
    long grew = -1;
    if (read(fds[0], &grew, sizeof grew) != sizeof grew) grew = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return grew;
}

// A script of megabytes is held at about its size, whether it types long texts or names a key a
// token.
TEST(KeyScript, AScriptOfMegabytesTakesAboutItsSizeInMemory) {
    TempDir dir;
    const std::string text = "\"" + std::string(4000, 'q') + "\"\n";
    struct Case {
        const char* what;
        std::string line;
        int times;
        std::size_t keys;  // a line's
    } cases[] = {{"texts", text, 2000, 4000}, {"key names", "Up Down # and back\n", 420'000, 2}};
    // The texts script has 2000 lines of 4003 bytes, 8,006,000 bytes for 8,000,000 keys, so a
    // limit of three times its size leaves about 3 bytes a key; a stored ScriptStep for each would
    // not fit.
    for (const Case& c : cases) {
        std::string script;
        for (int i = 0; i < c.times; ++i) script += c.line;
        writeFile(dir / "big.keys", script);
        const std::size_t size = script.size();
        EXPECT_EQ(KeyScript::load(dir / "big.keys").steps.size(), c.keys * c.times) << c.what;
        const long grew = loadPeakBytes(dir / "big.keys");
        ASSERT_GT(grew, 0) << c.what;
        EXPECT_LT(static_cast<std::size_t>(grew), 3 * size)
            << c.what << ": " << grew << " bytes for a script of " << size;
    }
}

// A tiny program: shows each key it reads at the next cell, forever.
void echoKeys() {
    // A cell is a character byte and an attribute byte, so key n, counted from 0, goes to offset
    // 2n, and the cast keeps the character: 1E61h shows as a. col is one byte, so after 256 keys
    // it starts again at the first cell.
    std::uint8_t col = 0;
    while (true) {
        std::uint16_t k = pc::readKey();
        pc::pokeByte(pc::colourSegment, static_cast<std::uint16_t>(2 * col++),
                     static_cast<std::uint8_t>(k));
    }
}

TEST(ScriptedRun, SnapAfterAKeyShowsWhatTheProgramMadeOfIt) {
    TempDir dir;
    RunResult r = runProgram(echoKeys, "\"ab\" snap after-b \"c\"", headlessConfig(dir));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.cells("after-b", 0, 0, 3), "ab ");
    // No step asks for this snapshot: final is written when the script is used up, after c was
    // drawn.
    EXPECT_EQ(r.cells("final", 0, 0, 3), "abc");
}

// A program that asks the keyboard once, then counts machine time in the top-left cell and never
// asks again.
void busyCounter() {
    (void)pc::keyAvailable();
    while (true) {
        pc::delayLoop(100'000);  // 0.1 s
        std::uint8_t* page = pc::segmentBase(pc::colourSegment);
        page[0] = page[0] == ' ' ? '0' : static_cast<std::uint8_t>(page[0] + 1);
    }
}

TEST(ScriptedRun, WaitAndSnapRunOnMachineTimeWhateverTheProgramDoes) {
    TempDir dir;
    // The script types no key and the program stops asking for one, so the steps have to come due
    // inside a delay.
    RunResult r = runProgram(busyCounter, "wait 0.35 snap w", headlessConfig(dir));
    EXPECT_EQ(r.exitCode, 0);
    // The snap comes at 0.35 s, in the middle of the fourth delay: the ends of the first three
    // turned the blank into 0, 1 and 2.
    EXPECT_EQ(r.cells("w", 0, 0, 1), "2");
}

// A program that never asks the keyboard: it counts machine time in the top-left cell.
void neverAsks() {
    while (true) {
        pc::delayLoop(100'000);  // 0.1 s
        std::uint8_t* page = pc::segmentBase(pc::colourSegment);
        page[0] = page[0] == ' ' ? '0' : static_cast<std::uint8_t>(page[0] + 1);
    }
}

TEST(ScriptedRun, AScriptOfNothingIsUsedUpAtOnce) {
    for (const char* script : {"# only a comment\n", "\n  \n"}) {
        TempDir dir;
        machine::MachineConfig cfg = headlessConfig(dir);
        cfg.scriptTimeoutNs = 1'000'000'000;
        RunResult r = runProgram(neverAsks, script, cfg);
        EXPECT_EQ(r.exitCode, 0) << script;
        EXPECT_EQ(r.cells("final", 0, 0, 1), " ") << "the run ended before the first delay";
    }
}

TEST(ScriptedRun, UnknownTokenFailsBeforeTheProgramStarts) {
    TempDir dir;
    writeFile(dir / "k", "Enter\nFoo\n");
    std::string err;
    int rc = runBinary("tazvel",
                       {"--display=headless", "--clock=virtual", "--keys=" + (dir / "k").string(),
                        "--drive-c=" + dir.path().string(), "--snap-dir=" + dir.path().string()},
                       &err);
    EXPECT_EQ(rc, 2);
    EXPECT_NE(err.find(":2: unknown token 'Foo'"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "final.txt"));
}

TEST(ScriptedRun, BadMachineOptionsEndWithOneLineAndStatus2) {
    // The first element names its type so that the list's type can be deduced; the plain braces
    // after it convert to it. 2001 was no leap year, so that clock option has the right form but a
    // day that does not exist.
    for (std::vector<std::string> args : {std::vector<std::string>{"--adapter=cga"},
                                          {"--speed=0"},
                                          {"--clock=virtual:2001-02-29T00:00:00"},
                                          {"--clock=sundial"},
                                          {"--display=headless", "--drive-c=/nonexistent/x"},
                                          {"stray-argument"},
                                          {"--keys=/nonexistent/k", "--display=headless"}}) {
        std::string err;
        EXPECT_EQ(runBinary("tazvel", args, &err), 2) << args[0];
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("tazvel: ", 0), 0u) << err;
    }
}

}  // namespace
