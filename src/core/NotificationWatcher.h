#pragma once

#include <string>
#include <vector>

#include "core/Clock.h"

namespace qs {

// One pending permission request: a .json file in the inbox directory.
struct PermissionRequest {
  std::string id;  // the file name, extension included
  std::string sessionId;
  std::string message;
  Instant receivedAt = 0;
  bool operator==(const PermissionRequest&) const = default;
};

namespace NotificationWatcher {

// The largest inbox file written or read; a larger one is skipped (and ages out).
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;

// The requests in the inbox, newest first; files 90 s old or older are deleted.
std::vector<PermissionRequest> pending(Instant now);
std::vector<PermissionRequest> pending(Instant now, const std::string& inboxDirectory);

// Deletes the request's file: only a plain file directly inside the inbox named by its id.
void dismiss(const PermissionRequest& request);
void dismiss(const PermissionRequest& request, const std::string& inboxDirectory);

}  // namespace NotificationWatcher
}  // namespace qs
