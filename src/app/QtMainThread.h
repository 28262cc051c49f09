#pragma once

namespace qs {

// Routes qs::MainThread::post / postDelayed onto the Qt application's event
// loop. Call once after the QCoreApplication exists; the installed functions
// may then be called from any thread.
void installQtMainThreadDispatcher();

}  // namespace qs
