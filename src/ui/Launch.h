#pragma once

namespace qs {

// Runs the panel application until it quits; returns the exit status.
// Defined with the views it builds (src/ui/AppDelegate.cpp).
int runPanel(int argc, char** argv);

}  // namespace qs
