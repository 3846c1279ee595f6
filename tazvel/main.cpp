/*
 * Passes the arguments and tazvelMain to machineMain and returns its result.
 */
#include "machine/run/run.h"
#include "tazvel/shell/startup.h"

int main(int argc, char** argv) {
    return machine::machineMain(argc, argv, {"tazvel", tazvel::tazvelMain, true, false});
}
