// DSInterface: the entry point of the data events, the second statistics
// stream. It holds the data statistics' settings, the user description every
// record carries and the sink to which finished records are handed. The free
// functions below drive the process's one kernel event generator and track
// single events; they may be called from any thread.
//
// The sink and the notifier are installed by their owner (nothing in the
// library installs one, so by default finished records are logged and
// dropped). They are called on the thread that finished the record, with no
// lock of the interface held.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error_category.h"
#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"
#include "net/statistics/data_event.h"
#include "net/statistics/data_kernel_event_generator.h"
#include "net/statistics/data_statistics_net_service.h"

namespace vnet::statistics {

// Shared with the rest of the library; defined once in the foundation.
using vutil::classifyErrorCode;

class DataEventSink {
 public:
  virtual ~DataEventSink() = default;
  virtual void AddRecord(const std::shared_ptr<DataEventRecord>& record) = 0;
};

class DataEventNotifier {
 public:
  virtual ~DataEventNotifier() = default;
  virtual void Notify() = 0;
};

class DSInterface {
 public:
  static DSInterface& GetInstance();

  std::string UserName() ZEL_EXCLUDES(mutex_);
  std::string Pvi() ZEL_EXCLUDES(mutex_);
  // The application id and key of the data statistics; the key comes from
  // the build (empty by default) and must never be logged.
  const std::string& AppId() const { return appId_; }
  const std::string& AppKey() const { return appKey_; }
  // The four integer settings (180, 3, 100, 50); nothing reads them yet.
  int32_t Setting(int index) const { return index >= 0 && index < 4 ? settings_[index] : 0; }

  void SetSink(std::shared_ptr<DataEventSink> sink) ZEL_EXCLUDES(mutex_);
  void SetNotifier(std::shared_ptr<DataEventNotifier> notifier) ZEL_EXCLUDES(mutex_);

  // Hands a finished record to the sink, then tells the notifier.
  void Deliver(const std::shared_ptr<DataEventRecord>& record) ZEL_EXCLUDES(mutex_);

  DSInterface(const DSInterface&) = delete;
  DSInterface& operator=(const DSInterface&) = delete;

 private:
  DSInterface();
  ~DSInterface();

  const int32_t settings_[4] = {180, 3, 100, 50};
  const std::string appId_;
  const std::string appKey_;
  vutil::Mutex mutex_;
  std::string userName_ ZEL_GUARDED_BY(mutex_);
  std::string pvi_ ZEL_GUARDED_BY(mutex_);
  std::shared_ptr<DataEventSink> sink_ ZEL_GUARDED_BY(mutex_);
  std::shared_ptr<DataEventNotifier> notifier_ ZEL_GUARDED_BY(mutex_);
  std::shared_ptr<DataStatisticsNetService> netService_;
};

// The process's kernel event generator.
DataKernelEventGenerator& kernelEventGenerator();

uint32_t beginKernelEvent(const std::string& name);
void trackKernelPhase(uint32_t id, bool replace, const std::string& name, int64_t durationMs, int32_t resultCode,
                      const std::string& clip, const DataParams& extras);
void cancelKernelEvent(uint32_t id);
// Ends the event (durationMs -1: the time since it began) and hands its
// record on; an unknown or cancelled id does nothing.
void endKernelEvent(uint32_t id, int32_t resultCode, const DataParams& params, int64_t durationMs = -1);
void trackCategoryEvent(const std::string& category, const std::string& name, const std::string& path,
                        const DataParams& params, uint32_t id);
// trackCategoryEvent of category "common".
void trackEvent(const std::string& name, const std::string& path, const DataParams& params, uint32_t id);

}  // namespace vnet::statistics
