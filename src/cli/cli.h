// The program's entry point.
#pragma once

namespace tallowick {

// Parses the arguments, runs the command and returns the process exit status.
int cli_main(int argc, char** argv);

}  // namespace tallowick
