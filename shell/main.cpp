// brelto: the program's entry point.
#include "shell/startup.h"

int main(int argc, char **argv) { return RunProgram(argc, argv); }
