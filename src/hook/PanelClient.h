#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The hook's side of the answer socket: hands one PermissionRequest event to
// the running panel and waits for its decision while Claude Code waits.
namespace qs::PanelClient {

enum class Outcome {
  noPanel,    // nobody trusted listens, or the panel did not take the request in time
  decided,    // `hookOutput` holds the line to print
  withdrawn,  // settled elsewhere, the panel quit, the claude process ended, or
              // the panel said something unknown: print nothing, the dialog stays
};

// How long the panel has to take a request before the hook treats it as absent.
inline constexpr int kAcceptTimeoutMs = 2000;

// Connects to the socket at `socketPath` (which must be a trusted socket of
// this user: LocalSocket::isTrustedSocket), sends the event and waits until
// the panel decides or withdraws, the connection ends, or the process
// `claudePid` (when above 0) exits.
Outcome ask(const std::string& socketPath, std::string_view eventJson, std::int32_t claudePid,
            std::string& hookOutput);

// The claude process that runs this hook: the parent, or the parent's parent
// when the parent is a shell that Claude Code ran the hook command in. 0 when
// it cannot be told.
std::int32_t claudeProcess();

}  // namespace qs::PanelClient
