/*
 * Keeps each running event as a list under its id: Begin puts the record in front, TrackPhase adds
 * phases behind it, and End folds the list into the text of one record and erases it. End depends
 * on that order, since it clones the front element and writes the rest as phases. The mutex is
 * held for the whole of each operation, so of two threads ending the same id only one finds the
 * event.
 */
#include "net/statistics/data_kernel_event_generator.h"

#include <cinttypes>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/safe_json.h"

namespace vnet::statistics {

namespace {
const char kTag[] = "DSDataEvent";
}  // namespace

DataEventGenerator::~DataEventGenerator() = default;

uint32_t DataKernelEventGenerator::Begin(const std::string& name) {
  vutil::MutexLock lock(mutex_);
  const uint32_t id = ids_.Next();
  // Making the record takes the DSInterface mutex while this one is held. Code holding the
  // DSInterface mutex must therefore not call into the generator, or the two locks would be taken
  // in opposite orders.
  auto record = makeDataEventRecord(name, "core", "", {}, id);
  // Only after the 24-bit count wrapped can the id still be in use.
  auto& list = events_[id];
  list.clear();
  list.push_back(std::move(record));
  vutil::logPrint(vutil::kLogVerbose, kTag, "[%u] the event (%s) recorded begin\n", id, name.c_str());
  return id;
}

void DataKernelEventGenerator::TrackPhase(uint32_t id, bool replace, const std::string& name, int64_t durationMs,
                                          int32_t resultCode, const std::string& clip, const DataParams& extras) {
  vutil::MutexLock lock(mutex_);
  auto found = events_.find(id);
  if (found == events_.end()) return;
  auto& list = found->second;
  auto phase = std::make_shared<DataEventPhase>(name, durationMs, resultCode, clip, extras);
  auto match = list.end();
  if (replace) {
    // Searches from the back to find the latest match. For record, A, B, A, C, a replacing A takes
    // the place of the second A and C is dropped, which leaves record, A, B, A.
    for (auto it = list.end(); it != list.begin();) {
      --it;
      if (*it && (*it)->name() == name) {
        match = it;
        break;
      }
    }
  }
  if (match == list.end()) {
    list.push_back(std::move(phase));
  } else {
    *match = std::move(phase);
    list.erase(std::next(match), list.end());
  }
  vutil::logPrint(vutil::kLogVerbose, kTag, "[%u] track phase (%s) with result: %d\n", id, name.c_str(), resultCode);
}

bool DataKernelEventGenerator::End(uint32_t id, int32_t resultCode, const DataParams& params, int64_t durationMs,
                                   DataEventRecord* out) {
  vutil::MutexLock lock(mutex_);
  auto found = events_.find(id);
  if (found == events_.end()) return false;
  auto& list = found->second;
  if (list.empty() || !list.front() || out == nullptr || !list.front()->Clone(out)) {
    events_.erase(found);
    return false;
  }
  // Clone has already overwritten *out, so this is the creation time of the running event. Begun
  // at 1000 and ended at 1450, it lasts 450 ms.
  if (durationMs < 0) durationMs = vutil::systemClockMs() - out->creationTime();
  nlohmann::json ep = nlohmann::json::object();
  ep["td"] = durationMs;
  ep["ec"] = resultCode;
  if (!params.empty()) ep["op"] = nlohmann::json(params);
  // The front element is the record itself, so "es" appears only when at least one phase follows
  // it.
  if (list.size() > 1) {
    nlohmann::json phases = nlohmann::json::array();
    for (auto it = std::next(list.begin()); it != list.end(); ++it) {
      if (*it) phases.push_back((*it)->ToJson());
    }
    ep["es"] = std::move(phases);
  }
  out->setEndParams(vutil::SafeJson::dumpReplacing(ep));
  vutil::logPrint(vutil::kLogVerbose, kTag, "[%u] the event end record with error: %d and duration %" PRId64 " ms\n",
                  id, resultCode, durationMs);
  events_.erase(found);
  return true;
}

void DataKernelEventGenerator::Cancel(uint32_t id) {
  vutil::MutexLock lock(mutex_);
  events_.erase(id);
  vutil::logPrint(vutil::kLogVerbose, kTag, "[%u] the event canceled\n", id);
}

size_t DataKernelEventGenerator::RunningCount() {
  vutil::MutexLock lock(mutex_);
  return events_.size();
}

}  // namespace vnet::statistics
