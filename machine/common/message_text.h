// Text that came from a file or a command line, as an error line shows it: a control byte in
// a script token or a CSV field must not reach the user's terminal (ESC would change its title
// or clear it), and a token of megabytes must not become a line of megabytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace machine {

// text with every byte outside printable ASCII written as \xHH and a backslash as \\; longer
// than limit bytes, its first limit bytes followed by "… (N bytes)".
std::string messageText(std::string_view text, std::size_t limit = 60);

}  // namespace machine
