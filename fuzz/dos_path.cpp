// Any bytes as a DOS path: what parses is a list of 8.3 names with no way out of drive C.
#include <cstdint>
#include <string>

#include "machine/pc/dos_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path(reinterpret_cast<const char*>(data), size);
    auto parts = machine::DosFiles::parse(path.c_str());
    if (!parts) return 0;
    for (const std::string& p : *parts) {
        if (p.empty() || p == "." || p == ".." || p.find('/') != std::string::npos ||
            p.find('\\') != std::string::npos || p.size() > 12) {
            __builtin_trap();
        }
    }
    return 0;
}
