/*
 * Hands the command line to cli_main and exits with its result.
 */
#include "cli/cli.h"

int main(int argc, char** argv) { return tallowick::cli_main(argc, argv); }
