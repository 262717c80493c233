// mtimewait: waits until one of the named files is modified.
#include "app/program.h"

int main(int argc, char** argv) {
    return runProgram(argc, argv);
}
