// The network side of the data statistics: the object meant to carry
// finished data-event records to the data-statistics server. It holds its
// thread slot, wake-up, queue and identifiers, but nothing hands it a record
// or starts its thread yet, so it sends nothing; records end at the
// DSInterface sink.
//
// Ownership: shared, made by makeDataStatisticsNetService (which binds its
// weak self-reference); DSInterface owns the one in use.
// Thread safety: construct and destroy on one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "foundation/msg_queue.h"
#include "foundation/semaphore.h"
#include "foundation/sequence_generator.h"

namespace vnet::statistics {

class DataStatisticsNetService {
 public:
  DataStatisticsNetService();
  // Stops and joins the thread when one runs.
  ~DataStatisticsNetService();
  DataStatisticsNetService(const DataStatisticsNetService&) = delete;
  DataStatisticsNetService& operator=(const DataStatisticsNetService&) = delete;

  bool Running() const { return running_.load(); }
  bool HasThread() const { return thread_.joinable(); }
  int32_t Setting() const { return setting_; }
  uint32_t NextMessageId() { return messageIds_.Next(); }

 private:
  friend std::shared_ptr<DataStatisticsNetService> makeDataStatisticsNetService();

  std::thread thread_;
  std::atomic<bool> running_{true};
  std::shared_ptr<vutil::threads::Semaphore> semaphore_;
  vutil::container::MsgQueue queue_{0, true};
  vutil::container::SequenceGenerator messageIds_{6};
  int32_t setting_ = 4;
  std::atomic<bool> secondFlag_{false};
  std::weak_ptr<DataStatisticsNetService> self_;
};

std::shared_ptr<DataStatisticsNetService> makeDataStatisticsNetService();

}  // namespace vnet::statistics
