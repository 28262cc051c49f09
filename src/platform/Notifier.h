#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qs {

// What the desktop's notification server can do; all false until it has said.
struct NotifierCapabilities {
  bool actions = false;      // buttons on a notification
  bool bodyMarkup = false;   // the body is read as markup, so text must be escaped
  bool persistence = false;  // notifications stay in a history until closed
  bool sound = false;        // the server plays sounds and honours "suppress-sound"
  bool operator==(const NotifierCapabilities&) const = default;
};

struct Notification {
  enum class Urgency : std::uint8_t { low = 0, normal = 1, critical = 2 };
  std::string summary;  // plain text
  std::string body;     // plain text; escaped by the notifier where the server reads markup
  // Button keys and labels, in order; the key "default" is the activation of
  // the notification itself (a click on its body) and has no button.
  std::vector<std::pair<std::string, std::string>> actions;
  Urgency urgency = Urgency::normal;
  std::string category;
  bool suppressSound = false;
  int expireMilliseconds = -1;  // -1: the server's default
  bool operator==(const Notification&) const = default;
};

// Desktop notifications (the freedesktop notification service on Linux).
// Main thread only. Without a session bus or a notification server every
// call does nothing and nothing is printed. Handles are the server's ids; 0
// is no notification.
class Notifier {
 public:
  using Handle = std::uint32_t;
  virtual ~Notifier() = default;

  // The desktop's notification service (on Linux, the freedesktop service
  // on the session bus). Needs a running Qt application.
  static std::unique_ptr<Notifier> desktop();

  virtual NotifierCapabilities capabilities() const = 0;
  // Shows `notification` in place of `replaces` (0: a new one). `shown` gets
  // the handle later on the main thread, or 0 when the server refused it.
  virtual void show(const Notification& notification, Handle replaces, std::function<void(Handle)> shown) = 0;
  // Withdraws a notification; unknown or already closed handles are ignored.
  virtual void close(Handle handle) = 0;

  // Called on the main thread when the user picks an action (its key) of a
  // shown notification, and when a notification is closed for any reason.
  std::function<void(Handle, const std::string& action)> onAction;
  std::function<void(Handle)> onClosed;
};

}  // namespace qs
