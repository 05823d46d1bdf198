// The run of one command line, as the command table decides it.
#pragma once

#include "assertion.h"

namespace velmora::dispatch {

// Runs the command of `argv` and returns the exit status; `entry` is where the entry that
// calls it stands in the source (the assertion report names it).
int run(int argc, char** argv, const vel::SourceLocation& entry);

}  // namespace velmora::dispatch
