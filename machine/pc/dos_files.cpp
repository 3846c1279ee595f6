/*
 * Turns DOS paths into lists of 8.3 names and keeps the table from handle numbers to open host
 * files. Opening runs the path through parse(), asks the drive folder for the file and enters it
 * under the lowest free handle. Reading, writing and closing look the handle up there and pass the
 * request on; a handle not in the table fails the call before a file is touched.
 */
#include "machine/pc/dos_files.h"

#include <array>
#include <cctype>
#include <cstring>

namespace machine {

namespace {

// Compared with the base name alone, so a device name is refused whatever its extension: "con.txt"
// fails as CON.
constexpr std::array<const char*, 13> deviceNames = {"CON",  "PRN",    "AUX",    "NUL",  "COM1",
                                                     "COM2", "COM3",   "COM4",   "LPT1", "LPT2",
                                                     "LPT3", "CLOCK$", "CONFIG$"};

bool validNameChar(unsigned char c) {
    if (c < 0x21 || c == 0x7F) return false;
    return std::strchr("\"*+,;<=>?[]|:", c) == nullptr;
}

// One DOS name in its upper-case 8.3 form ("TAZVEL.CFG"); DOS cuts a longer base or extension.
std::optional<std::string> dosName(const std::string& raw) {
    if (raw.empty()) return std::nullopt;
    auto dot = raw.find('.');
    std::string base = raw.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : raw.substr(dot + 1);
    // A second dot is refused, but a trailing one passes: "TAZVEL." has an empty extension and
    // comes out as "TAZVEL".
    if (base.empty() || ext.find('.') != std::string::npos) return std::nullopt;
    for (unsigned char c : base + ext) {
        if (!validNameChar(c)) return std::nullopt;
    }
    // The characters were checked before this cut, so a bad one past the eighth still refuses the
    // name. "longfilename.text" becomes "LONGFILE.TEX".
    base = base.substr(0, 8);
    ext = ext.substr(0, 3);
    std::string out;
    for (char c : base) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* dev : deviceNames) {
        if (out == dev) return std::nullopt;
    }
    if (!ext.empty()) {
        out += '.';
        for (char c : ext) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

DosFiles::DosFiles(std::unique_ptr<DriveFolder> drive) : drive_(std::move(drive)) {}

DosFiles::~DosFiles() {
    closeAll();
}

std::optional<std::vector<std::string>> DosFiles::parse(const char* dosPath) {
    if (dosPath == nullptr) return std::nullopt;
    // Looks at no more than 128 bytes, so a path without a terminator cannot run on through
    // memory.
    std::string p(dosPath, strnlen(dosPath, 128));
    if (p.size() >= 2 && p[1] == ':') {
        if (std::toupper(static_cast<unsigned char>(p[0])) != 'C') return std::nullopt;
        p = p.substr(2);
    }
    std::vector<std::string> parts;
    std::string cur;
    bool first = true;
    // Ends the name gathered in cur: called at each separator, and with last set at the end of the
    // path. "C:\.\DATA\taz.cfg" yields DATA and TAZ.CFG; "DATA\" fails, as its last name is empty.
    auto flush = [&](bool last) -> bool {
        if (cur.empty()) {
            // A leading separator names the root; any other empty name is no name.
            return first && !last;
        }
        if (cur == ".") return !last;
        if (cur == "..") return false;
        auto n = dosName(cur);
        if (!n) return false;
        parts.push_back(*n);
        return true;
    };
    for (char c : p) {
        if (c == '\\' || c == '/') {
            if (!flush(false)) return std::nullopt;
            cur.clear();
            first = false;
        } else {
            cur += c;
        }
    }
    if (!flush(true) || parts.empty()) return std::nullopt;
    return parts;
}

std::optional<std::uint16_t> DosFiles::open(const char* dosPath, std::uint8_t access) {
    auto parts = parse(dosPath);
    // The access test must come before modes[access], which has three entries.
    if (!parts || access > 2 || handles_.size() >= 15) return std::nullopt;
    static constexpr DriveFolder::Access modes[] = {
        DriveFolder::Access::read, DriveFolder::Access::write, DriveFolder::Access::both};
    auto file = drive_->open(*parts, modes[access]);
    if (!file) return std::nullopt;
    // DOS keeps handles 0 to 4 for its standard devices. With 5, 6 and 8 open the next is 7; the
    // limit of 15 files keeps the highest at 19.
    std::uint16_t h = 5;
    while (handles_.count(h) != 0) ++h;
    handles_[h] = std::move(file);
    return h;
}

std::optional<std::uint16_t> DosFiles::read(std::uint16_t handle, void* buffer,
                                            std::uint16_t count) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return std::nullopt;
    auto n = it->second->read(buffer, count);
    if (!n) return std::nullopt;
    return static_cast<std::uint16_t>(*n);
}

std::optional<std::uint16_t> DosFiles::write(std::uint16_t handle, const void* buffer,
                                             std::uint16_t count) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return std::nullopt;
    if (!it->second->write(buffer, count)) return std::nullopt;
    return count;
}

bool DosFiles::close(std::uint16_t handle) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return false;
    const bool closed = it->second->close();
    // The handle is given up even when the host's close failed, so a second close of it answers
    // false.
    handles_.erase(it);
    return closed;
}

void DosFiles::closeAll() {
    for (auto& [h, file] : handles_) file->close();
    handles_.clear();
}

}  // namespace machine
