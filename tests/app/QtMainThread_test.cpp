#include "app/QtMainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "platform/MainThread.h"

namespace qs {
namespace {

using test::waitUntil;

TEST(QtMainThread, TasksPostedFromAnyThreadRunOnTheMainThreadInOrder) {
  installQtMainThreadDispatcher();
  const auto* mainThread = QCoreApplication::instance()->thread();
  std::vector<int> order;  // touched on the main thread only
  std::atomic<bool> allOnMain{true};
  std::atomic<bool> ranInline{false};

  std::thread worker([&] {
    for (int i = 0; i < 5; ++i)
      MainThread::post([&, i] {
        allOnMain = allOnMain && QThread::currentThread() == mainThread;
        order.push_back(i);
      });
    // Nothing ran yet: the main thread is blocked in join() below.
    ranInline = !order.empty();
  });
  worker.join();
  EXPECT_FALSE(ranInline);
  ASSERT_TRUE(waitUntil([&] { return order.size() == 5; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(allOnMain);
}

TEST(QtMainThread, DelayedTasksFromAWorkerRunOnTheMainThreadAfterShorterOnes) {
  installQtMainThreadDispatcher();
  const auto* mainThread = QCoreApplication::instance()->thread();
  std::vector<std::string> order;
  std::atomic<bool> allOnMain{true};
  std::thread worker([&] {
    MainThread::postDelayed(0.15, [&] {
      allOnMain = allOnMain && QThread::currentThread() == mainThread;
      order.push_back("later");
    });
    MainThread::postDelayed(0.01, [&] {
      allOnMain = allOnMain && QThread::currentThread() == mainThread;
      order.push_back("sooner");
    });
  });
  worker.join();
  ASSERT_TRUE(waitUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"sooner", "later"}));
  EXPECT_TRUE(allOnMain);
}

}  // namespace
}  // namespace qs
