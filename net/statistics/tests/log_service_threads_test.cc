// Many producer threads register activities with a running log service:
// every identifier is unique and every activity is stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/build_config.h"
#include "net/statistics/log_service.h"
#include "tests/support/test_support.h"

namespace vnet::statistics {
namespace {

TEST(LogServiceThreads, RegistrationsUnderContentionKeepUniqueIds) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 80;  // 640 messages: the queue never refuses one
  vutil::BuildConfig config = vutil::buildConfig();
  config.statistics = {"localhost", 1};  // nothing is uploaded: no event is sent
  vutil::ScopedBuildConfigOverride override(config);
  LogService service;
  ASSERT_EQ(service.Start(), 0);

  std::vector<std::vector<int64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&service, &ids, t] {
      for (int i = 0; i < kPerThread; ++i) {
        int64_t id = 0;
        ActivityDevice device{"dev-" + std::to_string(t), "fw", "model", false};
        if (service.RegisterActivity("owner", "preview", device, &id) == 0) ids[t].push_back(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<int64_t> unique;
  for (const auto& list : ids) {
    EXPECT_EQ(list.size(), static_cast<size_t>(kPerThread));
    // Each thread sees its own identifiers rise.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    unique.insert(list.begin(), list.end());
  }
  EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_TRUE(zeltest::waitFor([&] { return service.ActivityCount() == unique.size(); })) << service.ActivityCount();
  service.Stop();
  EXPECT_EQ(service.ActivityCount(), 0u);
}

}  // namespace
}  // namespace vnet::statistics
