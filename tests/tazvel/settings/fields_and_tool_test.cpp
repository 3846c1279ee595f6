/*
 * Checks the table that describes the settings block field by field, and the tazvel-cfg program
 * that creates and prints configuration files. Most tool tests change a few fields of a default
 * block, write its image to a temporary folder, run the program on it and compare status, output
 * and files. The listing is searched one field at a time, where a leading '*' marks a value that
 * differs from the default. One test also passes a file made by the tool through tazvel itself, so
 * that both agree on the same bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "tazvel/settings/settings_fields.h"
#include "tests/support/run.h"
#include "tests/tazvel/shell/tazvel_run.h"

using namespace testing_support;
using namespace tazvel_test;
using tazvel::FieldKind;
using tazvel::SettingsBlock;

namespace {

// Each entry must start where the one before it ended, so a gap, an overlap or a table out of
// offset order fails here. The end of the last entry must equal the size of the block, which
// catches a field missing at the tail.
TEST(SettingsFields, CoverTheBlockByteForByteWithUniqueNames) {
    std::size_t next = 0;
    std::set<std::string_view> names;
    for (const tazvel::FieldInfo& f : tazvel::settingsFields()) {
        EXPECT_EQ(f.offset, next) << f.name;
        EXPECT_GT(f.size, 0u) << f.name;
        EXPECT_TRUE(names.insert(f.name).second) << "twice: " << f.name;
        // Taken from the entry itself and not added up, so one wrong offset does not make all
        // later entries fail as well.
        next = f.offset + f.size;
    }
    EXPECT_EQ(next, sizeof(SettingsBlock));
}

TEST(SettingsFields, TheSevenSettingsAreTheOnlyFieldsKeptForTheUser) {
    std::set<std::string_view> settings;
    for (const tazvel::FieldInfo& f : tazvel::settingsFields()) {
        if (f.kind == FieldKind::setting) settings.insert(f.name);
    }
    // Compared as a whole set, so a field that gains or loses the setting kind fails until this
    // list is changed with it.
    const std::set<std::string_view> want = {
        "testMode",       "cardBasePort", "portText.text",        "testCount.text",
        "testUnit.chars", "chartChannel", "chartChannelText.text"};
    EXPECT_EQ(settings, want);
    const tazvel::FieldInfo* port = tazvel::findField("portText.text");
    ASSERT_NE(port, nullptr);
    // Configuration files hold the block's raw image, so moving this field would make files
    // already saved load wrongly.
    EXPECT_EQ(port->offset, 3753u);
    EXPECT_EQ(port->size, 4u);  // three digits and the "$"
    EXPECT_EQ(tazvel::findField("noSuchField"), nullptr);
}

std::string runCfg(const std::vector<std::string>& args, int* code, std::string* err = nullptr) {
    // The error text is collected even when the caller passes no err. code has no such check and
    // must point to an int. runBinary takes the error string before the output string.
    std::string out, e;
    *code = runBinary("tazvel-cfg", args, &e, &out);
    if (err != nullptr) *err = e;
    return out;
}

TEST(TazvelCfg, InitWritesTheDefaultsAndRefusesToOverwrite) {
    TempDir dir;
    const std::string file = (dir / "TAZVEL.CFG").string();
    int code = -1;
    runCfg({"init", file}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile(file), imageOf(tazvel::defaultSettings()));

    // Content unlike the defaults, so that an overwrite by the refused init would show.
    writeFile(file, "mine");
    std::string err;
    runCfg({"init", file}, &code, &err);
    EXPECT_EQ(code, 2);
    EXPECT_NE(err.find(file), std::string::npos) << err;
    EXPECT_NE(err.find("--force"), std::string::npos) << err;
    EXPECT_EQ(readFile(file), "mine");

    runCfg({"init", file, "--force"}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile(file), imageOf(tazvel::defaultSettings()));

    // Missing parent folders of a named file are not created; the write fails instead.
    runCfg({"init", (dir / "no" / "such" / "folder").string()}, &code, &err);
    EXPECT_EQ(code, 2);
    EXPECT_NE(err.find("cannot write"), std::string::npos) << err;
}

TEST(TazvelCfg, AFileFromInitIsWhatTazvelLoadsAndSaves) {
    TempDir dir;
    int code = -1;
    runCfg({"init", configFile(dir).string()}, &code);
    // Without the file the save in tazvel would fail as well, so going on would only blur the
    // cause.
    ASSERT_EQ(code, 0);
    RunResult r =
        runProgram(tazvel::tazvelMain, toSaveDialog + " \"y\" snap message", headlessConfig(dir));
    EXPECT_EQ(r.cells("message", 15, 35, 16), "Config save ok !");
    // Compared with afterSave and not with the plain defaults, because a save changes some working
    // bytes of the block itself.
    EXPECT_EQ(readFile(configFile(dir)), imageOf(afterSave(tazvel::defaultSettings())));
}

// The line of show's listing for one field.
std::string lineOf(const std::string& out, const std::string& name) {
    std::size_t at = 0;
    while ((at = out.find(name, at)) != std::string::npos) {
        // On the first line rfind finds no newline and returns npos; adding 1 wraps to 0, the
        // start of the text.
        std::size_t start = out.rfind('\n', at) + 1;
        std::size_t end = out.find('\n', at);
        std::string line = out.substr(start, end - start);
        std::size_t nameAt = at - start;
        // Spaces are required on both sides, so "chartChannel" does not match the line of
        // "chartChannelText.text". Only the first hit in a line is tried.
        if (nameAt > 0 && line[nameAt - 1] == ' ' && line.size() > nameAt + name.size() &&
            line[nameAt + name.size()] == ' ') {
            return line;
        }
        // If the last line has no newline, end is npos; the next find then returns npos and the
        // loop stops.
        at = end;
    }
    // Callers that look at [0] of this empty string read a null character, which is not '*', so a
    // missing field counts as unmarked there.
    return "";
}

TEST(TazvelCfg, WithoutAFileWorksOnTheConfigurationFileOfDriveC) {
    TempDir dir;
    // The default drive C folder, as tazvel finds it, made by init where it is missing.
    ASSERT_EQ(setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1), 0);
    // The environment is inherited by the started program, so its default folder falls inside the
    // temporary one.
    const auto defaultFile = dir / "data" / "dospc" / "drive-c" / "TAZVEL.CFG";
    int code = -1;
    std::string err;
    runCfg({"init"}, &code, &err);
    EXPECT_EQ(code, 0) << err;
    // The whole text is compared, which pins the report to the error stream, along with the path
    // and the block size of 3789 bytes.
    EXPECT_EQ(err, "tazvel-cfg: wrote " + defaultFile.string() +
                       " (3789 bytes, every setting as delivered)\n");
    EXPECT_EQ(readFile(defaultFile), imageOf(tazvel::defaultSettings()));
    std::string out = runCfg({"show"}, &code);
    EXPECT_EQ(code, 0);
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(out.rfind("# " + defaultFile.string() + ": 3789 bytes", 0), 0u) << out;

    // --drive-c names the folder instead; show reads the file whatever the case of its name, as
    // tazvel's c:\tazvel.cfg does.
    const auto folder = dir / "other" / "c";
    // A folder named with --drive-c has to exist before the call.
    std::filesystem::create_directories(folder);
    runCfg({"init", "--drive-c", folder.string()}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile(folder / "TAZVEL.CFG"), imageOf(tazvel::defaultSettings()));
    // Removed so that the lower case name is the only candidate left in the folder.
    std::filesystem::remove(folder / "TAZVEL.CFG");
    SettingsBlock b = tazvel::defaultSettings();
    b.cardBasePort = 0x0300;
    writeFile(folder / "tazvel.cfg", imageOf(b));
    out = runCfg({"show", "--drive-c", folder.string()}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find((folder / "tazvel.cfg").string()), std::string::npos) << out;
    EXPECT_EQ(lineOf(out, "cardBasePort").rfind('*', 0), 0u) << out;
    // The variable belongs to the whole process and would otherwise reach later tests.
    unsetenv("XDG_DATA_HOME");
}

TEST(TazvelCfg, ShowNamesEveryFieldAndMarksTheChangedOnes) {
    TempDir dir;
    SettingsBlock b = tazvel::defaultSettings();
    b.cardBasePort = 0x0300;
    std::memcpy(b.portText.text, "300", 3);
    b.testCount.dollar = 'X';  // a damaged "$": the text is shown within its field only
    writeFile(dir / "f.cfg", imageOf(b));
    int code = -1;
    std::string err;
    std::string out = runCfg({"show", (dir / "f.cfg").string()}, &code, &err);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(err, "");
    for (const tazvel::FieldInfo& f : tazvel::settingsFields()) {
        std::string line = lineOf(out, std::string(f.name));
        ASSERT_NE(line, "") << f.name;
        // The spaces around the number keep an offset such as 36 from matching inside 3672.
        EXPECT_NE(line.find(" " + std::to_string(f.offset) + " "), std::string::npos) << line;
        EXPECT_NE(line.find(std::string(tazvel::kindName(f.kind))), std::string::npos) << line;
        // testCount.text is here only for its "$": the field covers the digits and the byte after
        // them, so the damaged end alone marks it as changed.
        bool changed =
            f.name == "cardBasePort" || f.name == "portText.text" || f.name == "testCount.text";
        EXPECT_EQ(line[0] == '*', changed) << line;
    }
    EXPECT_NE(lineOf(out, "cardBasePort").find("768 (0300h)"), std::string::npos);
    EXPECT_NE(lineOf(out, "cardBasePort").find("default 632 (0278h)"), std::string::npos);
    EXPECT_NE(lineOf(out, "portText.text").find("\"300$\""), std::string::npos);
    EXPECT_NE(lineOf(out, "testCount.text").find("\"  100X\""), std::string::npos);
    // The C++ literal stands for two backslashes in the output: show doubles the single one held
    // in the field.
    EXPECT_NE(lineOf(out, "configPath").find("\"c:\\\\tazvel.cfg0\""), std::string::npos);
    EXPECT_NE(lineOf(out, "dateEntry.chars").find("\\x00"), std::string::npos);
}

TEST(TazvelCfg, ShowJsonGivesValuesDefaultsAndDifferences) {
    TempDir dir;
    SettingsBlock b = tazvel::defaultSettings();
    b.testMode = 1;
    b.timeText[2] = 0x1B;  // a control byte from a damaged file never reaches the terminal raw
    writeFile(dir / "f.cfg", imageOf(b));
    int code = -1;
    std::string out = runCfg({"show", (dir / "f.cfg").string(), "--json"}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.find('\x1B'), std::string::npos);
    EXPECT_NE(out.find(R"("warning": null)"), std::string::npos);
    // The complete object is matched, so the order of the keys and the spacing are fixed here too.
    EXPECT_NE(
        out.find(
            R"({"name": "testMode", "offset": 3603, "size": 1, "kind": "setting", "value": 1, )"
            R"("default": 0, "differs": true})"),
        std::string::npos)
        << out.substr(0, 400);
    EXPECT_NE(
        out.find(
            R"({"name": "cardBasePort", "offset": 3672, "size": 2, "kind": "setting", "value": 632, )"
            R"("default": 632, "differs": false})"),
        std::string::npos);
    EXPECT_NE(out.find(R"("value": "00\u001B00:00$")"), std::string::npos);
    EXPECT_NE(out.find(R"("value": [10000, 1000, 100, 10, 1])"), std::string::npos);
}

TEST(TazvelCfg, AFileOfAnotherSizeIsShownAsTazvelLoadsItWithAWarning) {
    struct SizeCase {
        std::size_t size;
        const char* warning;
    };
    for (SizeCase c :
         {SizeCase{0, "nothing is loaded"}, SizeCase{100, "its 100 bytes over the defaults"},
          SizeCase{3789 + 50, "the rest is never read"}}) {
        TempDir dir;
        SettingsBlock b = tazvel::defaultSettings();
        b.testMode = 1;  // beyond the first 100 bytes: a short file cannot carry it
        // The image plus 50 bytes is 3839 long. Resizing cuts it to 0 or 100 bytes and leaves the
        // third case whole.
        std::string file = imageOf(b) + std::string(50, 'z');
        file.resize(c.size);
        // The first 100 bytes belong to screenSaveArea. Filling them with 'A' makes that field
        // differ from its default, which the last check needs.
        if (c.size == 100) file.assign(100, 'A');
        writeFile(dir / "f.cfg", file);
        int code = -1;
        std::string err;
        std::string out = runCfg({"show", (dir / "f.cfg").string()}, &code, &err);
        EXPECT_EQ(code, 0) << c.size;
        EXPECT_NE(err.find("warning"), std::string::npos) << err;
        EXPECT_NE(err.find(c.warning), std::string::npos) << err;
        // testMode is the byte at offset 3603, so a file must have at least 3604 bytes to bring it
        // in.
        bool loadsTestMode = c.size > 3603;
        EXPECT_EQ(lineOf(out, "testMode")[0] == '*', loadsTestMode) << c.size;
        EXPECT_EQ(lineOf(out, "screenSaveArea")[0] == '*', c.size == 100) << c.size;
    }
}

TEST(TazvelCfg, ErrorsEndWithStatusTwoAndOneLine) {
    TempDir dir;
    struct ErrorCase {
        std::vector<std::string> args;
        std::string says;
    };
    std::filesystem::create_directories(dir / "folder");
    // A plain file, used below as a --drive-c argument that exists but is no folder.
    writeFile(dir / "folder" / "file", "");
    const ErrorCase cases[] = {
        {{"show", (dir / "missing.cfg").string()}, "cannot read"},
        {{"show", (dir / "folder").string()}, "not a regular file"},
        {{}, "subcommand"},
        {{"frobnicate"}, "frobnicate"},
        // A folder named for drive C must exist, as in tazvel and serterm: init does not make it.
        {{"show", "--drive-c", (dir / "absent").string()},
         "drive C: " + (dir / "absent").string() + " does not exist"},
        {{"init", "--drive-c", (dir / "absent").string()},
         "drive C: " + (dir / "absent").string() + " does not exist"},
        {{"show", "--drive-c", (dir / "folder" / "file").string()}, "is not a folder"},
        {{"show", (dir / "x.cfg").string(), "--drive-c", dir.path().string()}, "excludes"},
    };
    for (const ErrorCase& c : cases) {
        int code = -1;
        std::string err;
        runCfg(c.args, &code, &err);
        EXPECT_EQ(code, 2) << c.says;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        // One newline means one line of message, with no usage text after it.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    // Covers both absent cases above: neither show nor init may have made the folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

// Drive C's TAZVEL.CFG is the file tazvel opens as c:\tazvel.cfg, which is never reached through
// a link: one there is refused, neither shown nor written through. The same link named as FILE
// is the user's own choice and is followed.
TEST(TazvelCfg, DriveCsFileIsNeverReachedThroughALink) {
    TempDir dir;
    SettingsBlock b = tazvel::defaultSettings();
    // Makes the target differ from the defaults, so an init that wrote through the link would be
    // seen in the comparison after the loop.
    b.cardBasePort = 0x0300;
    const auto elsewhere = dir / "elsewhere.bin";
    writeFile(elsewhere, imageOf(b));
    const auto folder = dir / "c";
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(elsewhere, folder / "TAZVEL.CFG");
    const std::string link = (folder / "TAZVEL.CFG").string();
    struct Case {
        std::vector<std::string> args;
    };
    // The second case shows that --force lifts only the refusal to overwrite, not the one to
    // follow a link.
    for (const Case& c : {Case{{"show", "--drive-c", folder.string()}},
                          Case{{"init", "--force", "--drive-c", folder.string()}},
                          Case{{"init", "--drive-c", folder.string()}}}) {
        int code = -1;
        std::string err;
        std::string out = runCfg(c.args, &code, &err);
        EXPECT_EQ(code, 2) << c.args[0];
        EXPECT_EQ(out, "") << c.args[0];
        EXPECT_NE(err.find(link), std::string::npos) << err;
        EXPECT_NE(err.find(" is a link, which tazvel does not follow"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_EQ(readFile(elsewhere), imageOf(b)) << "the link's target is left alone";
    // The link must also not have been replaced by a regular file, which the unchanged target
    // alone would not reveal.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "TAZVEL.CFG"));

    int code = -1;
    std::string out = runCfg({"show", link}, &code);
    EXPECT_EQ(code, 0);
    // The mark can come only from the port stored in the target, so it shows that the link was
    // followed.
    EXPECT_EQ(lineOf(out, "cardBasePort").rfind('*', 0), 0u) << out;
}

}  // namespace
