#include "app/QtMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "platform/MainThread.h"

namespace qs {

void installQtMainThreadDispatcher() {
  MainThread::setDispatcher(
      [](MainThread::Task task) {
        if (auto* app = QCoreApplication::instance())
          QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
      },
      [](double seconds, MainThread::Task task) {
        auto* app = QCoreApplication::instance();
        if (!app) return;
        // A timer must start on a thread with an event loop: hop to the main
        // thread first, whatever thread asked.
        int ms = seconds > 0 ? static_cast<int>(std::lround(std::min(seconds, 2.0e6) * 1000)) : 0;
        QMetaObject::invokeMethod(
            app,
            [ms, task = std::move(task)]() mutable {
              QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(), std::move(task));
            },
            Qt::QueuedConnection);
      });
}

}  // namespace qs
