// The tmux driver of the terminal display's tests and the console server of the serial lines'
// tests, built into this test program too.
#include "tests/machine/rfc2217/rfc2217_fixture.cpp"  // NOLINT(bugprone-suspicious-include)
#include "tests/machine/terminal/tmux_pane.cpp"       // NOLINT(bugprone-suspicious-include)
