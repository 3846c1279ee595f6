// The ANSI console between a program's standard output and the text page, as ANSI.SYS acts.
#pragma once

#include <string_view>

namespace machine {

class Machine;

// Writes bytes through the console onto the machine's text page.
void consoleOutput(Machine& m, std::string_view bytes);

}  // namespace machine
