// The tmux driver of the terminal display's tests, built into this test program too.
#include "tests/machine/terminal/tmux_pane.cpp"  // NOLINT(bugprone-suspicious-include)
