// What a screen reads as text, for the key script's until: the host reads a graphics page.
#pragma once

#include <string>
#include <vector>

#include "machine/boundary/display.h"

namespace machine {

class ScreenText {
  public:
    virtual ~ScreenText() = default;
    // The rows of characters the screen shows, as code page 437 bytes: a text page's 25 rows of
    // 80; a graphics page's text grid, each character still drawn as it was in its cell and
    // blanks elsewhere.
    virtual std::vector<std::string> rows(const ScreenView& view) = 0;
};

}  // namespace machine
