#include "serterm/flow/program.h"

#include "machine/services.h"

namespace serterm {

// The program flow arrives with its own change; until then Esc leaves at once.
void sertermMain() {
    while (pc::readKey() != pc::key::esc) {
    }
}

}  // namespace serterm
