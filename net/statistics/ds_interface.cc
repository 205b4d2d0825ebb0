/*
 * Routes data events to the sink. A single event is built and delivered in one call, while a
 * kernel event lives in the generator from begin to end and is delivered only if its End succeeds.
 * Both paths meet in Deliver.
 */
#include "net/statistics/ds_interface.h"

#include "foundation/build_config.h"
#include "foundation/log.h"
#include "net/aio/tcp_manager.h"

namespace vnet::statistics {

namespace {
const char kTag[] = "DSInterface";
}  // namespace

DSInterface& DSInterface::GetInstance() {
  // Never destroyed: records may be made while static objects go away.
  static DSInterface* instance = new DSInterface();
  return *instance;
}

DSInterface::DSInterface() : appKey_(vutil::buildConfig().statisticsAppKey) {
  vnet::aio::TCPManager::Instance();
  netService_ = makeDataStatisticsNetService();
}

DSInterface::~DSInterface() = default;

std::string DSInterface::UserName() {
  vutil::MutexLock lock(mutex_);
  return userName_;
}

std::string DSInterface::Pvi() {
  vutil::MutexLock lock(mutex_);
  return pvi_;
}

void DSInterface::SetSink(std::shared_ptr<DataEventSink> sink) {
  vutil::MutexLock lock(mutex_);
  sink_ = std::move(sink);
}

void DSInterface::SetNotifier(std::shared_ptr<DataEventNotifier> notifier) {
  vutil::MutexLock lock(mutex_);
  notifier_ = std::move(notifier);
}

void DSInterface::Deliver(const std::shared_ptr<DataEventRecord>& record) {
  std::shared_ptr<DataEventSink> sink;
  std::shared_ptr<DataEventNotifier> notifier;
  {
    // The copies keep the sink and notifier alive during the calls even if another thread replaces
    // them. Calling them unlocked also lets a sink track another event, which needs this mutex
    // again.
    vutil::MutexLock lock(mutex_);
    sink = sink_;
    notifier = notifier_;
  }
  if (sink) sink->AddRecord(record);
  // Told even when no sink is installed to take the record.
  if (notifier) notifier->Notify();
}

DataKernelEventGenerator& kernelEventGenerator() {
  // Made on first use, which C++ guards against concurrent first calls, and never deleted, so
  // events can still be tracked while static objects are destroyed.
  static DataKernelEventGenerator* generator = new DataKernelEventGenerator();
  return *generator;
}

uint32_t beginKernelEvent(const std::string& name) { return kernelEventGenerator().Begin(name); }

void trackKernelPhase(uint32_t id, bool replace, const std::string& name, int64_t durationMs, int32_t resultCode,
                      const std::string& clip, const DataParams& extras) {
  kernelEventGenerator().TrackPhase(id, replace, name, durationMs, resultCode, clip, extras);
}

void cancelKernelEvent(uint32_t id) { kernelEventGenerator().Cancel(id); }

void endKernelEvent(uint32_t id, int32_t resultCode, const DataParams& params, int64_t durationMs) {
  // Only a target for End, which clones the running record over it: the empty name, "common" and
  // id 0 become the event's own name, "core" and its id.
  auto record = makeDataEventRecord("", "common", "", {}, 0);
  if (!kernelEventGenerator().End(id, resultCode, params, durationMs, record.get())) return;
  vutil::logPrint(vutil::kLogVerbose, kTag, "Track an Event(%s) at %s, with Params(%s)\n", record->name().c_str(),
                  record->path().c_str(), record->endParams().c_str());
  // The generator's mutex was released when End returned, so the sink may begin or end kernel
  // events itself.
  DSInterface::GetInstance().Deliver(record);
}

void trackCategoryEvent(const std::string& category, const std::string& name, const std::string& path,
                        const DataParams& params, uint32_t id) {
  // Here the parameters become "ep" directly, whereas End nests those of a kernel event under "op"
  // inside "ep".
  auto record = makeDataEventRecord(name, category, path, params, id);
  vutil::logPrint(vutil::kLogVerbose, kTag, "Track an Event(%s) at %s\n", name.c_str(), path.c_str());
  DSInterface::GetInstance().Deliver(record);
}

void trackEvent(const std::string& name, const std::string& path, const DataParams& params, uint32_t id) {
  trackCategoryEvent("common", name, path, params, id);
}

}  // namespace vnet::statistics
