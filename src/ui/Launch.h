#pragma once

namespace qs {

// Runs the panel application until it quits; returns the exit status.
// Defined with the views it builds (src/ui/AppDelegate.cpp).
int runPanel(int argc, char** argv);

// Starts the running panel afresh with the same arguments, so edited settings
// take effect. The pid stays; the instance lock is released just before the
// new start takes it again, so that start is not refused as a second panel.
// Returns only when the new start could not begin: the panel then goes on,
// or quits when another panel took the lock in the meantime.
void restartPanel();

}  // namespace qs
