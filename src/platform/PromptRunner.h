#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/PromptArguments.h"
#include "core/SessionInfo.h"
#include "core/Settings.h"

namespace qs::PromptRunner {

// Runs `claude` headlessly on the session, resuming it as a fork with the
// prompt as a one-shot request; returns at once, never waits for or kills
// the child. `completion` is called exactly once with an error text, or none
// on success: synchronously when the run cannot start (no executable, a
// session id unfit for the command line, a failed spawn), else on the main
// thread once the child has exited, even while a grandchild keeps its
// standard error open.
void send(const std::string& prompt, const SessionInfo& session, const Settings& settings,
          std::function<void(std::optional<std::string>)> completion);

}  // namespace qs::PromptRunner
