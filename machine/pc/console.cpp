#include "machine/pc/console.h"

#include "machine/services.h"

namespace machine {

// Until the ANSI console lands, bytes go to the DOS console as they are.
void consoleOutput(Machine&, std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\n') pc::dosPutChar('\r');
        pc::dosPutChar(static_cast<std::uint8_t>(c));
    }
}

}  // namespace machine
