/*
 * Entry point: passes the command line to RunClimora and returns its exit code.
 */
#include "shell/ClimoraApp.h"

int main(int argc, char** argv) { return RunClimora(argc, argv); }
