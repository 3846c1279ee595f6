#include "machine/host/run.h"
#include "serterm/flow/program.h"

int main(int argc, char** argv) {
    return machine::machineMain(argc, argv, {"serterm", serterm::sertermMain, false, true});
}
