// The program's entry: TAVIMO and the process around it (terminal, error reporter, exit).
#pragma once

namespace tavimo {

// Runs the whole program as `tavimo [argument]`; returns the exit status.
int run_tavimo(int argc, char** argv);

}  // namespace tavimo
