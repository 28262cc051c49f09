#pragma once

#include <string>
#include <vector>

#include "core/AnswerProtocol.h"

// What a one-shot report asks the running panel: the permission requests
// that Claude Code's hooks hold open there, whatever their age.
namespace qs::PanelQuery {

// Asked over the answer socket at `socketPath` (a trusted socket only, as
// the hook trusts it). Empty when no panel runs or none answers in time.
std::vector<AnswerProtocol::Pending> pendingRequests(const std::string& socketPath, int timeoutMs = 300);

}  // namespace qs::PanelQuery
