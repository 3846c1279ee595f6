// What a terminal can show besides characters, as libchafa's terminal database knows it from
// the environment (TERM, and the variables terminals set of their own).
#pragma once

#include <chafa.h>

#include <string>
#include <vector>

namespace machine {

struct TermInfo {
    ChafaTermInfo* info = nullptr;
    explicit TermInfo(const std::vector<std::string>& environment);
    ~TermInfo();
    TermInfo(const TermInfo&) = delete;
    TermInfo& operator=(const TermInfo&) = delete;
    bool has(ChafaTermSeq seq) const { return chafa_term_info_have_seq(info, seq) != FALSE; }
};

// This process's environment as "NAME=value" entries.
std::vector<std::string> processEnvironment();

}  // namespace machine
