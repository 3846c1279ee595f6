// tazvel-cfg: writes tazvel's configuration file with the settings as delivered, and shows any
// such file field by field, as tazvel would load it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "machine/run/run.h"
#include "tazvel/settings/settings_block.h"
#include "tazvel/settings/settings_fields.h"

namespace {

using tazvel::FieldFormat;
using tazvel::FieldInfo;
using tazvel::SettingsBlock;

// The size of the file init writes, and the most loadFile reads of one.
constexpr std::size_t blockBytes = sizeof(SettingsBlock);

// A fault the user can cause: one line on standard error, exit status 2.
struct UserError {
    // Holds neither the program's name nor a line end; run adds both when it prints the message.
    std::string message;
};

// Reads errno as it stands at the call, so a caller that still has to close a file takes the text
// first.
std::string errnoText() {
    return std::strerror(errno);
}

// Points into b itself, so the pointer is good only while that block lives.
const std::uint8_t* bytesOf(const SettingsBlock& b) {
    return reinterpret_cast<const std::uint8_t*>(&b);
}

std::string hexByte(std::uint8_t v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

// The separator goes between bytes, with none after the last; a count of 0 gives an empty string.
std::string hexBytes(const std::uint8_t* p, std::size_t n, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) out += sep;
        out += hexByte(p[i]);
    }
    return out;
}

// Puts the low byte first whatever the host's byte order: the bytes 34 12 give 1234h, which is
// 4660. Two bytes must be readable at p.
unsigned word(const std::uint8_t* p) {
    return static_cast<unsigned>(p[0] | p[1] << 8);
}

// Text in code page 437, bounded by its field: the glyphs as UTF-8, control bytes as \xNN, so
// nothing from the file reaches the terminal as a control character.
std::string textValue(const std::uint8_t* p, std::size_t n, bool json) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t c = p[i];
        // Both callers put the text in double quotes, so a quote needs the escape. A doubled
        // backslash also keeps a real one in the file apart from the start of an escaped control
        // byte.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += json ? "\\u00" + hexByte(c) : "\\x" + hexByte(c);
        } else if (c < 0x7F) {
            // Stops short of 7Fh, which is a control character in ASCII; it takes the code page
            // conversion below, like the bytes from 80h up.
            out += static_cast<char>(c);
        } else {
            machine::appendUtf8(out, machine::cp437ToUnicode(c));
        }
    }
    return out;
}

// hexDigits is the least width of the hex part, filled with zeros: 43 with 2 digits gives "43
// (2Bh)", 10 with 4 gives "10 (000Ah)". The longest 32-bit result has 22 characters and fits the
// buffer.
std::string numberText(unsigned v, int hexDigits) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%u (%0*Xh)", v, hexDigits, v);
    return buf;
}

// Makes the table's form of a value. dflt is read only for a bytes field of more than 16 bytes,
// which is summed up by how many bytes differ instead of being listed.
std::string showValue(const FieldInfo& f, const std::uint8_t* p, const std::uint8_t* dflt) {
    switch (f.format) {
        case FieldFormat::u8:
            return numberText(p[0], 2);
        case FieldFormat::le16:
            return numberText(word(p), 4);
        case FieldFormat::le16List: {
            std::string out;
            // The bound keeps both bytes of a word inside the field: a size of 5 would give two
            // words and leave the last byte out.
            for (std::size_t i = 0; i + 1 < f.size; i += 2) {
                if (i != 0) out += ' ';
                out += std::to_string(word(p + i));
            }
            return out;
        }
        case FieldFormat::text:
            return '"' + textValue(p, f.size, false) + '"';
        case FieldFormat::bytes:
            break;
    }
    if (f.size <= 16) return hexBytes(p, f.size, " ");
    std::size_t differ = 0;
    for (std::size_t i = 0; i < f.size; ++i) differ += p[i] != dflt[i];
    std::string out = std::to_string(f.size) + " bytes";
    if (differ == 0) return out + ", as delivered";
    return out + ", " + std::to_string(differ) + " differ from the defaults";
}

// Unlike the table, this gives a bytes field in full whatever its size, as one string of hex
// digits, so a reader of the JSON can rebuild it.
std::string jsonValue(const FieldInfo& f, const std::uint8_t* p) {
    switch (f.format) {
        case FieldFormat::u8:
            return std::to_string(p[0]);
        case FieldFormat::le16:
            return std::to_string(word(p));
        case FieldFormat::le16List: {
            std::string out = "[";
            for (std::size_t i = 0; i + 1 < f.size; i += 2) {
                if (i != 0) out += ", ";
                out += std::to_string(word(p + i));
            }
            return out + "]";
        }
        case FieldFormat::text:
            return '"' + textValue(p, f.size, true) + '"';
        case FieldFormat::bytes:
            break;
    }
    return '"' + hexBytes(p, f.size, "") + '"';
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Where char is signed, bytes from 80h up are negative and would pass for control
        // characters in the test below. Here they go through as they are, since a path is not in
        // code page 437.
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00" + hexByte(u);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

struct Loaded {
    SettingsBlock block;
    // The size of the whole file, which may be more or less than what was loaded into block.
    std::size_t fileSize = 0;
};

// The configuration file a command works on, open: FILE as named (the user's own choice, a link
// followed as for any path), or the one tazvel opens as c:\tazvel.cfg in drive C's folder, found
// exactly as tazvel finds it: its name in any case, never through a link. init makes it there
// under the name TAZVEL.CFG when there is none.
struct Config {
    std::string path;
    // Nothing closes this by itself: loadFile and init each take it over and close it on success
    // and on failure, so it is spent after either.
    int fd = -1;
};

// Returns only with an open descriptor; a failed open ends in a UserError. A FILE given by name
// wins, and only without one is drive C searched. force has a meaning only together with write.
Config openConfig(const std::string& file, const std::string& driveC, bool write, bool force) {
    // O_NONBLOCK keeps the open from waiting at a FIFO nobody has at the other end, and O_NOCTTY
    // from taking a terminal as the controlling one. loadFile and init then turn away whatever is
    // not a regular file.
    const int access = (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const std::string verb = write ? "cannot write " : "cannot read ";
    if (!file.empty()) {
        // Without --force, O_EXCL makes the check for an existing file and its creation one step.
        // With it, the old contents are gone as soon as the open succeeds.
        const int flags = access | (write ? O_CREAT | (force ? O_TRUNC : O_EXCL) : 0);
        const int fd = ::open(file.c_str(), flags, 0644);
        if (fd < 0 && errno == EEXIST) {
            throw UserError{file + " already exists; add --force to overwrite it"};
        }
        if (fd < 0) throw UserError{verb + file + ": " + errnoText()};
        return {file, fd};
    }
    std::filesystem::path folder;
    try {
        folder = machine::driveCFolder(driveC);
    } catch (const machine::StartupError& e) {
        throw UserError{e.message};
    }
    machine::HostDrive drive(folder);
    const machine::HostDrive::Found found = drive.find({"TAZVEL.CFG"}, access);
    const std::string path = found.path.string();
    if (found.fd >= 0) {
        // This file was opened without O_TRUNC, so a refusal leaves its contents alone; with
        // --force it is init that empties it.
        if (write && !force) {
            ::close(found.fd);
            throw UserError{path + " already exists; add --force to overwrite it"};
        }
        return {path, found.fd};
    }
    if (errno == ELOOP) {
        throw UserError{path +
                        " is a link, which tazvel does not follow: it finds no configuration "
                        "file there"};
    }
    if (errno == ENOENT && write) {
        // If a file or link of that name has turned up since the search, O_EXCL makes this fail
        // rather than write to it, and the message below gives the new errno.
        const int fd = ::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
        if (fd >= 0) return {path, fd};
    }
    throw UserError{verb + path + ": " + errnoText()};
}

// The file over the defaults, exactly as tazvel's load does: its first bytes, up to the size
// of the block, replace the block's leading bytes; the rest keep their defaults.
Loaded loadFile(const Config& config) {
    const int fd = config.fd;
    const std::string& path = config.path;
    struct stat st {};
    // A folder opens for reading without an error, so it is this check that stops it, along with
    // devices and FIFOs.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw UserError{"cannot read " + path + ": not a regular file"};
    }
    Loaded l{tazvel::defaultSettings(), static_cast<std::size_t>(st.st_size)};
    std::vector<std::uint8_t> image(blockBytes);
    std::size_t got = 0;
    // One read may bring fewer bytes than asked for, so the loop goes on until the block is full
    // or a 0 marks the end of the file.
    while (got < blockBytes) {
        ssize_t n = ::read(fd, image.data() + got, blockBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Taken before the close, which may set errno anew.
            std::string why = errnoText();
            ::close(fd);
            throw UserError{"cannot read " + path + ": " + why};
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // got is never above blockBytes, so the copy stays inside the block: a file of 10 bytes
    // replaces bytes 0 to 9, an empty one replaces nothing.
    std::memcpy(&l.block, image.data(), got);
    return l;
}

// An empty result means the size is right; show prints no warning then and writes null in the
// JSON.
std::string sizeWarning(const std::string& path, std::size_t size) {
    if (size == blockBytes) return {};
    std::string w = path + " is " + std::to_string(size) + " bytes, not " +
                    std::to_string(blockBytes) + ": shown as tazvel loads it (";
    if (size < blockBytes) {
        w += size == 0 ? "nothing is loaded, every field keeps its default)"
                       : "its " + std::to_string(size) + " bytes over the defaults)";
    } else {
        w += "its first " + std::to_string(blockBytes) + " bytes; the rest is never read)";
    }
    return w;
}

// The warning goes to standard error in both forms, so standard output carries nothing but the
// table or the JSON. A file of the wrong size is still shown and still gives status 0.
int show(const Config& config, bool json) {
    const std::string& path = config.path;
    Loaded l = loadFile(config);
    SettingsBlock dflt = tazvel::defaultSettings();
    const std::uint8_t* cur = bytesOf(l.block);
    const std::uint8_t* def = bytesOf(dflt);
    std::string warning = sizeWarning(path, l.fileSize);
    if (!warning.empty()) std::fprintf(stderr, "tazvel-cfg: warning: %s\n", warning.c_str());

    // Compares the raw bytes, so one test serves every format.
    auto differs = [&](const FieldInfo& f) {
        return std::memcmp(cur + f.offset, def + f.offset, f.size) != 0;
    };
    if (json) {
        std::string out = "{\n  \"file\": " + jsonString(path) +
                          ",\n  \"size\": " + std::to_string(l.fileSize) +
                          ",\n  \"blockSize\": " + std::to_string(blockBytes) +
                          ",\n  \"warning\": " + (warning.empty() ? "null" : jsonString(warning)) +
                          ",\n  \"fields\": [\n";
        bool first = true;
        for (const FieldInfo& f : tazvel::settingsFields()) {
            // The comma goes before each entry but the first, as JSON allows none after the last.
            if (!first) out += ",\n";
            first = false;
            out += "    {\"name\": \"" + std::string(f.name) +
                   "\", \"offset\": " + std::to_string(f.offset) +
                   ", \"size\": " + std::to_string(f.size) + ", \"kind\": \"" +
                   std::string(tazvel::kindName(f.kind)) +
                   "\", \"value\": " + jsonValue(f, cur + f.offset) +
                   ", \"default\": " + jsonValue(f, def + f.offset) +
                   ", \"differs\": " + (differs(f) ? "true" : "false") + "}";
        }
        out += "\n  ]\n}\n";
        std::fputs(out.c_str(), stdout);
        return 0;
    }
    std::printf("# %s: %zu bytes; * marks a field that differs from the defaults\n", path.c_str(),
                l.fileSize);
    std::printf("  %6s %5s  %-8s  %-24s %s\n", "offset", "size", "kind", "name", "value");
    for (const FieldInfo& f : tazvel::settingsFields()) {
        bool d = differs(f);
        std::string line = showValue(f, cur + f.offset, def + f.offset);
        // For the default's own text the defaults stand on both sides. Bytes fields are left out
        // here: the short ones get theirs below, and for longer ones the count of differing bytes
        // has to do.
        if (d && f.format != FieldFormat::bytes)
            line += "   (default " + showValue(f, def + f.offset, def + f.offset) + ")";
        if (d && f.format == FieldFormat::bytes && f.size <= 16)
            line += "   (default " + hexBytes(def + f.offset, f.size, " ") + ")";
        std::printf("%c %6zu %5zu  %-8s  %-24s %s\n", d ? '*' : ' ', f.offset, f.size,
                    std::string(tazvel::kindName(f.kind)).c_str(), std::string(f.name).c_str(),
                    line.c_str());
    }
    return 0;
}

int init(const Config& config) {
    const int fd = config.fd;
    const std::string& path = config.path;
    struct stat st {};
    // The order matters: the file is emptied only once it is known to be a regular one. An
    // existing file in drive C arrives here with its old contents, and a longer one would
    // otherwise keep its tail behind the new block.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        throw UserError{"cannot write " + path + ": not a regular file"};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SettingsBlock b = tazvel::defaultSettings();
    const std::uint8_t* p = bytesOf(b);
    std::size_t done = 0;
    while (done < blockBytes) {
        // A write may take only part of the bytes, so the next one starts at done.
        ssize_t n = ::write(fd, p + done, blockBytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // From here on an empty why means no failure so far. The text is taken now because fsync and
    // close may change errno.
    std::string why = done < blockBytes ? errnoText() : "";
    if (done == blockBytes && fsync(fd) != 0) why = errnoText();
    // Some write errors show up only at fsync or close, so success is reported after both. The
    // close happens in any case, but its error does not replace an earlier one.
    if (::close(fd) != 0 && why.empty()) why = errnoText();
    if (!why.empty()) throw UserError{"cannot write " + path + ": " + why};
    std::fprintf(stderr, "tazvel-cfg: wrote %s (%zu bytes, every setting as delivered)\n",
                 path.c_str(), blockBytes);
    return 0;
}

int run(int argc, char** argv) {
    CLI::App app{
        "Writes and shows tazvel's configuration file (TAZVEL.CFG in the folder that is drive C)"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("tazvel-cfg ") + machine::versionText(),
                         "Show the version and leave");
    app.footer(
        "Without FILE a command works on TAZVEL.CFG in drive C's folder: --drive-c=DIR, or "
        "$XDG_DATA_HOME/dospc/drive-c as tazvel uses by default.\n"
        "Exit status: 0 done, 2 a bad command, option or file.  See man tazvel-cfg.\n");
    std::string file, driveC;
    bool force = false, json = false;
    CLI::App* initCmd =
        app.add_subcommand("init", "Write the configuration file with every setting as delivered");
    CLI::App* showCmd =
        app.add_subcommand("show", "Show every field of the file as tazvel would load it");
    // Both commands can share the variables because exactly one command is accepted per call.
    // Naming a FILE together with --drive-c is a parse error.
    for (CLI::App* cmd : {initCmd, showCmd}) {
        CLI::Option* fileOption = cmd->add_option("FILE", file, "The configuration file");
        cmd->add_option("--drive-c", driveC, "The folder that is drive C (its TAZVEL.CFG)")
            ->excludes(fileOption);
    }
    initCmd->add_flag("--force", force, "Overwrite the file if it exists");
    showCmd->add_flag("--json", json, "Print the fields as JSON");
    // Comes before the parser so that a mistyped command gets a message naming the two there are;
    // a first word that starts with a dash is left to the parser.
    if (argc > 1 && argv[1][0] != '-' && std::strcmp(argv[1], "init") != 0 &&
        std::strcmp(argv[1], "show") != 0) {
        std::fprintf(stderr, "tazvel-cfg: unknown command '%s' (the commands are init and show)\n",
                     argv[1]);
        return 2;
    }
    try {
        // Help and version requests arrive as exceptions derived from ParseError, so their
        // handlers must stand before it, or asking for help would end with status 2.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "tazvel-cfg: %s\n", e.what());
        return 2;
    }
    try {
        if (initCmd->parsed()) return init(openConfig(file, driveC, true, force));
        // The parser has insisted on one command, so what is not init is show.
        return show(openConfig(file, driveC, false, false), json);
    } catch (const UserError& e) {
        std::fprintf(stderr, "tazvel-cfg: %s\n", e.message.c_str());
        return 2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // UserError does not derive from std::exception and is dealt with in run. What lands here
        // is any other standard exception, such as a failed allocation, and gives status 1 instead
        // of 2.
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tazvel-cfg: %s\n", e.what());
        return 1;
    }
}
