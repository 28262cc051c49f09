#pragma once

#include <QDBusConnection>
#include <QObject>

#include <optional>
#include <string>

#include "platform/Notifier.h"

namespace qs {

// Notifications through org.freedesktop.Notifications on the session bus.
// It connects only to a bus that already runs (DBUS_SESSION_BUS_ADDRESS, else
// the user bus at $XDG_RUNTIME_DIR/bus) and never has one launched: without
// one, or without a notification server on it, nothing is shown and nothing
// is printed. The server's capabilities are asked without waiting. A bus
// that goes away (or was not there) is looked for again every two seconds,
// and a server that did not answer is asked again.
class DBusNotifier : public QObject, public Notifier {
  Q_OBJECT

 public:
  explicit DBusNotifier(QObject* parent = nullptr);
  ~DBusNotifier() override;

  // The address of a running session bus, or none.
  static std::optional<std::string> sessionBusAddress();
  // The text with the characters that notification markup gives meaning to escaped.
  static std::string escapedMarkup(const std::string& text);

  bool connected() const { return connected_ && bus_.isConnected(); }
  // True once the server has answered the capability question.
  bool ready() const { return ready_; }
  NotifierCapabilities capabilities() const override { return capabilities_; }
  void show(const Notification& notification, Handle replaces, std::function<void(Handle)> shown) override;
  void close(Handle handle) override;

 private slots:
  void actionInvoked(uint id, const QString& action);
  void notificationClosed(uint id, uint reason);

 private:
  // (Re)connects to the bus, listens to the server's signals and asks it what it can do.
  void attach();
  void askCapabilities();

  QDBusConnection bus_;
  bool connected_ = false;
  bool asking_ = false;
  bool ready_ = false;
  NotifierCapabilities capabilities_;
};

}  // namespace qs
