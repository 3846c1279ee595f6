// The serial tests' machine, shared with this folder's test program.
#include "tests/machine/serial/serial_fixture.cpp"
