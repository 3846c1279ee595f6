// Runs a shell command and answers what it printed: how the benchmarks drive tmux.
#pragma once

#include <cstdio>
#include <string>

namespace bench {

inline std::string shell(const std::string& command) {
    std::string out;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace bench
