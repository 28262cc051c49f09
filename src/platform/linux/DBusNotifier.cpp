#include "platform/linux/DBusNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <cstdlib>

#include "platform/linux/SessionBus.h"

namespace qs {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kCallTimeoutMs = 3000;
constexpr int kWatchIntervalMs = 2000;

QString connectionName() {
  static std::atomic<int> counter{0};
  return QStringLiteral("quillstone-notifier-%1").arg(counter.fetch_add(1));
}

QDBusConnection connectToRunningBus() {
  const auto address = DBusNotifier::sessionBusAddress();
  if (!address) return QDBusConnection(QString());
  return QDBusConnection::connectToBus(QString::fromStdString(*address), connectionName());
}

}  // namespace

std::unique_ptr<Notifier> Notifier::desktop() { return std::make_unique<DBusNotifier>(); }

std::optional<std::string> DBusNotifier::sessionBusAddress() { return SessionBus::address(); }

std::string DBusNotifier::escapedMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

DBusNotifier::DBusNotifier(QObject* parent) : QObject(parent), bus_(QString()) {
  attach();
  // A session bus that restarts (a new login, a crashed daemon) drops every
  // client without a word: look again now and then, and ask a server that
  // was not there what it can do.
  auto* watch = new QTimer(this);
  watch->setInterval(kWatchIntervalMs);
  connect(watch, &QTimer::timeout, this, [this] {
    if (!bus_.isConnected()) attach();
    else if (!ready_ && !asking_) askCapabilities();
  });
  watch->start();
}

void DBusNotifier::attach() {
  if (connected_) QDBusConnection::disconnectFromBus(bus_.name());
  bus_ = connectToRunningBus();
  connected_ = bus_.isConnected();
  ready_ = false;
  capabilities_ = {};
  if (!connected_) return;
  bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
               SLOT(actionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
               SLOT(notificationClosed(uint, uint)));
  askCapabilities();
}

void DBusNotifier::askCapabilities() {
  asking_ = true;
  auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
  const QString asked = bus_.name();
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, asked](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QStringList> reply = *w;
    w->deleteLater();
    // An answer from a connection given up meanwhile says nothing of this one.
    if (asked != bus_.name()) return;
    asking_ = false;
    if (reply.isError()) return;
    const QStringList caps = reply.value();
    capabilities_.actions = caps.contains(QStringLiteral("actions"));
    capabilities_.bodyMarkup = caps.contains(QStringLiteral("body-markup"));
    capabilities_.persistence = caps.contains(QStringLiteral("persistence"));
    capabilities_.sound = caps.contains(QStringLiteral("sound"));
    ready_ = true;
  });
}

DBusNotifier::~DBusNotifier() {
  if (connected_) QDBusConnection::disconnectFromBus(bus_.name());
}

void DBusNotifier::show(const Notification& notification, Handle replaces, std::function<void(Handle)> shown) {
  if (connected_ && !bus_.isConnected()) attach();
  if (!connected_ || !ready_) {
    if (shown) shown(0);
    return;
  }
  QStringList actions;
  if (capabilities_.actions) {
    for (const auto& [key, label] : notification.actions) {
      actions << QString::fromStdString(key) << QString::fromStdString(label);
    }
  }
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(notification.urgency)));
  if (!notification.category.empty())
    hints.insert(QStringLiteral("category"), QString::fromStdString(notification.category));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("quillstone"));
  // Only a server that plays sounds of its own honours the hint; elsewhere
  // our own cue is the only one and no hint is sent.
  if (notification.suppressSound && capabilities_.sound) hints.insert(QStringLiteral("suppress-sound"), true);
  const std::string body =
      capabilities_.bodyMarkup ? escapedMarkup(notification.body) : notification.body;

  auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  call << QStringLiteral("Quillstone") << static_cast<uint>(replaces) << QStringLiteral("quillstone")
       << QString::fromStdString(notification.summary) << QString::fromStdString(body) << actions << hints
       << static_cast<int>(notification.expireMilliseconds);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [shown = std::move(shown)](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<uint> reply = *w;
    w->deleteLater();
    if (shown) shown(reply.isError() ? 0 : reply.value());
  });
}

void DBusNotifier::close(Handle handle) {
  if (!connected_ || handle == 0) return;
  auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
  call << static_cast<uint>(handle);
  bus_.asyncCall(call, kCallTimeoutMs);
}

void DBusNotifier::actionInvoked(uint id, const QString& action) {
  if (onAction) onAction(id, action.toStdString());
}

void DBusNotifier::notificationClosed(uint id, uint) {
  if (onClosed) onClosed(id);
}

}  // namespace qs
