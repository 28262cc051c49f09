#pragma once

// A private session bus (a dbus-daemon of the test's own, stopped with it)
// and a small notification server on it that records every call and emits
// the server's signals on request. Needs a running QCoreApplication.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace qs::test {

class PrivateBus {
 public:
  PrivateBus() {
    const std::string config = dir_ / "bus.conf";
    socket_ = dir_ / "bus";
    // No service directories: nothing is activated on this bus but what the test runs.
    writeFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:path=" + socket_ + "</listen>"
              "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n");
    start();
  }
  bool ok() const { return exists(socket_); }
  // Ends the daemon, dropping every client, and starts a new one on the same address.
  void restart() {
    daemon_.reset();
    std::remove(socket_.c_str());
    start();
  }
  std::string address() const { return "unix:path=" + socket_; }

 private:
  TempDir dir_;
  std::string socket_;
  std::unique_ptr<Child> daemon_;

  void start() {
    daemon_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + dir_ / "bus.conf"});
    waitFor([&] { return exists(socket_); }, 10);
  }
};

class NotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Call {
    std::string method;
    QString appName, icon, summary, body;
    uint replaces = 0;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
    uint id = 0;
  };

  NotificationServer(const std::string& address, QStringList capabilities)
      : bus_(QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("test-server"))),
        capabilities_(std::move(capabilities)) {
    bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    registered_ = bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
  }
  ~NotificationServer() override {
    bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("test-server"));
  }
  bool ok() const { return registered_; }

  std::vector<Call> calls;
  std::vector<Call> notifies() const {
    std::vector<Call> out;
    for (const auto& c : calls)
      if (c.method == "Notify") out.push_back(c);
    return out;
  }
  std::vector<uint> closes() const {
    std::vector<uint> out;
    for (const auto& c : calls)
      if (c.method == "CloseNotification") out.push_back(c.id);
    return out;
  }

  void invoke(uint id, const QString& action) { emit ActionInvoked(id, action); }
  void dismiss(uint id) { emit NotificationClosed(id, 2); }

 public slots:
  QStringList GetCapabilities() {
    Call c;
    c.method = "GetCapabilities";
    calls.push_back(c);
    return capabilities_;
  }
  uint Notify(const QString& appName, uint replaces, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
    const uint id = replaces ? replaces : next_++;
    calls.push_back(Call{"Notify", appName, icon, summary, body, replaces, actions, hints, timeout, id});
    return id;
  }
  void CloseNotification(uint id) {
    Call c;
    c.method = "CloseNotification";
    c.id = id;
    calls.push_back(c);
    emit NotificationClosed(id, 3);
  }
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = QStringLiteral("test");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("test-server");
  }

 signals:
  void NotificationClosed(uint id, uint reason);
  void ActionInvoked(uint id, const QString& actionKey);

 private:
  QDBusConnection bus_;
  QStringList capabilities_;
  bool registered_ = false;
  uint next_ = 1;
};

}  // namespace qs::test
