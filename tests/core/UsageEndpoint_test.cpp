#include "core/UsageEndpoint.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

namespace qs {
namespace {

constexpr Instant kNow = 1750000000;

TEST(UsageEndpoint, BackoffIsNeverShortenedAndClearsOnceOver) {
  UsageEndpoint endpoint;
  EXPECT_FALSE(endpoint.isBlocked(kNow));
  endpoint.block(kNow + 600);
  EXPECT_TRUE(endpoint.isBlocked(kNow));
  EXPECT_TRUE(endpoint.isBlocked(kNow + 599.9));
  endpoint.block(kNow + 10);  // shorter: ignored
  EXPECT_TRUE(endpoint.isBlocked(kNow + 599.9));
  EXPECT_FALSE(endpoint.isBlocked(kNow + 600));  // not later than now: over, and cleared
  EXPECT_FALSE(endpoint.isBlocked(kNow));        // cleared, so an earlier instant is free too

  endpoint.block(kDistantFuture);
  endpoint.block(kNow + 600);
  EXPECT_TRUE(endpoint.isBlocked(kNow + 1e12));
}

TEST(UsageEndpoint, ConcurrentBlocksKeepTheLatest) {
  UsageEndpoint endpoint;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &endpoint] {
      for (int i = 0; i < 2000; ++i) {
        endpoint.block(kNow + (i * 4 + t));
        endpoint.isBlocked(kNow - 1);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_TRUE(endpoint.isBlocked(kNow + 7998.5));
  EXPECT_FALSE(endpoint.isBlocked(kNow + 7999));
}

}  // namespace
}  // namespace qs
