/*
 * Picks the graphics output from what libchafa's terminal database says of an environment.
 * TermInfo holds the detected entry and releases it when destroyed.
 */
#include "machine/host/terminal/graphics_terminal.h"

#include "machine/host/terminal/graphics_painter.h"

namespace machine {

TermInfo::TermInfo(const std::vector<std::string>& environment) {
    // libchafa takes a null-terminated list, hence the extra entry. The pointers borrow the
    // strings of environment and serve this call only.
    std::vector<gchar*> envp;
    envp.reserve(environment.size() + 1);
    for (const std::string& e : environment) envp.push_back(const_cast<gchar*>(e.c_str()));
    envp.push_back(nullptr);
    info = chafa_term_db_detect(chafa_term_db_get_default(), envp.data());
}

TermInfo::~TermInfo() {
    if (info != nullptr) chafa_term_info_unref(info);
}

std::vector<std::string> processEnvironment() {
    std::vector<std::string> env;
    gchar** e = g_get_environ();
    for (gchar** p = e; p != nullptr && *p != nullptr; ++p) env.emplace_back(*p);
    g_strfreev(e);
    return env;
}

GraphicsOutput resolveGraphicsOutput(GraphicsOutput wanted,
                                     const std::vector<std::string>& environment) {
    // An explicit choice skips detection. Otherwise kitty wins where the terminal offers both, and
    // symbols need neither.
    if (wanted != GraphicsOutput::automatic) return wanted;
    TermInfo term(environment);
    if (term.has(CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1)) return GraphicsOutput::kitty;
    if (term.has(CHAFA_TERM_SEQ_BEGIN_SIXELS)) return GraphicsOutput::sixel;
    return GraphicsOutput::symbols;
}

}  // namespace machine
