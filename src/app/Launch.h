#pragma once

namespace qs {

// Runs the panel application until it quits; returns the exit status.
int runPanel(int argc, char** argv);

}  // namespace qs
