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

// The requests in the inbox, newest first; files 90 s old or older are deleted.
std::vector<PermissionRequest> pending(Instant now);
// With `removeExpired` false the expired files are only left out, not deleted
// (a report that writes nothing).
std::vector<PermissionRequest> pending(Instant now, const std::string& inboxDirectory, bool removeExpired = true);

// Deletes the request's file: only a plain file directly inside the inbox named by its id.
void dismiss(const PermissionRequest& request);
void dismiss(const PermissionRequest& request, const std::string& inboxDirectory);

}  // namespace NotificationWatcher
}  // namespace qs
