/*
 * Builds the two kinds of event and turns them into JSON. A record fixes its pvi, user digest,
 * creation time and id in its constructor, but keeps its end parameters as JSON text that can be
 * swapped later and that ToJson parses back into a value. Clone and Equals check the other
 * object's type with dynamic_cast, so callers can work through base pointers.
 */
#include "net/statistics/data_event.h"

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/md5.h"
#include "foundation/safe_json.h"
#include "net/statistics/ds_interface.h"

namespace vnet::statistics {

namespace {
const char kTag[] = "DSDataEvent";
}  // namespace

DataEvent::~DataEvent() = default;

DataEventRecord::DataEventRecord(std::string name, std::string category, std::string path, const DataParams& params,
                                 uint32_t id)
    : DataEvent(std::move(name)), path_(std::move(path)), category_(std::move(category)), id_(id) {
  // UserName() and Pvi() each take the interface's mutex, so a thread that holds it must not make
  // a record.
  DSInterface& ds = DSInterface::GetInstance();
  pvi_ = ds.Pvi();
  vutil::md5HexString(ds.UserName(), userDigest_);
  creationTime_ = vutil::systemClockMs();
  // With no parameters the text stays empty, which ToJson reads as "no ep member".
  if (!params.empty()) {
    endParams_ = vutil::SafeJson::dumpReplacing(nlohmann::json(params));
    vutil::logPrint(vutil::kLogVerbose, kTag, "[%d]Event (%s) has ep: %s \n", static_cast<int>(id_), name_.c_str(),
                    endParams_.c_str());
  }
}

nlohmann::json DataEventRecord::ToJson() const {
  nlohmann::json out = nlohmann::json::object();
  out["eid"] = name_;
  out["usi"] = userDigest_;
  out["ct"] = creationTime_;
  out["dty"] = category_;
  if (!path_.empty()) out["path"] = path_;
  if (!pvi_.empty()) out["pvi"] = pvi_;
  if (!endParams_.empty()) {
    // The last argument turns parse exceptions off. Text that is not JSON, which setEndParams
    // would accept, gives a discarded value, and the record is then written without "ep".
    nlohmann::json ep = nlohmann::json::parse(endParams_, nullptr, false);
    if (!ep.is_discarded()) out["ep"] = std::move(ep);
  }
  return out;
}

bool DataEventRecord::Clone(DataEvent* other) const {
  // The copy covers all fields, so the target loses the name, id and creation time it was made
  // with.
  auto* record = dynamic_cast<DataEventRecord*>(other);
  if (record == nullptr) return false;
  *record = *this;
  return true;
}

bool DataEventRecord::Equals(const DataEvent* other) const {
  auto* record = dynamic_cast<const DataEventRecord*>(other);
  return record != nullptr && record->name_ == name_ && record->creationTime_ == creationTime_ && record->id_ == id_;
}

std::shared_ptr<DataEventRecord> makeDataEventRecord(std::string name, std::string category, std::string path,
                                                     const DataParams& params, uint32_t id) {
  return std::make_shared<DataEventRecord>(std::move(name), std::move(category), std::move(path), params, id);
}

DataEventPhase::DataEventPhase(std::string name, int64_t durationMs, int32_t resultCode, std::string clip,
                               DataParams extras)
    : DataEvent(std::move(name)),
      durationMs_(durationMs),
      resultCode_(resultCode),
      clip_(std::move(clip)),
      extras_(std::move(extras)) {}

nlohmann::json DataEventPhase::ToJson() const {
  nlohmann::json out = nlohmann::json::object();
  out["sn"] = name_;
  out["dt"] = durationMs_;
  out["ec"] = resultCode_;
  if (!clip_.empty()) out["clip"] = clip_;
  // Runs last so that extras overwrite: with a duration of 120, an extra "dt" of "5" turns the
  // number 120 into the string "5".
  for (const auto& [key, value] : extras_) out[key] = value;
  return out;
}

bool DataEventPhase::Clone(DataEvent* other) const {
  auto* phase = dynamic_cast<DataEventPhase*>(other);
  if (phase == nullptr) return false;
  *phase = *this;
  return true;
}

bool DataEventPhase::Equals(const DataEvent* other) const {
  auto* phase = dynamic_cast<const DataEventPhase*>(other);
  return phase != nullptr && phase->name_ == name_;
}

}  // namespace vnet::statistics
