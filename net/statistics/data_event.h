// Data events: a tracked occurrence (DataEventRecord) and one phase of a
// lasting kernel event (DataEventPhase), with their JSON forms.
//
// A record takes the pvi and the user digest from DSInterface when it is
// made. Records and phases are built and read by one thread at a time: the
// kernel event generator holds them under its lock, and a finished record
// belongs to whoever received it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace vnet::statistics {

using DataParams = std::map<std::string, std::string>;

class DataEvent {
 public:
  explicit DataEvent(std::string name) : name_(std::move(name)) {}
  virtual ~DataEvent();

  virtual nlohmann::json ToJson() const = 0;
  // Copies this event into other, which must be of the same type; false
  // (other untouched) for null or another type.
  virtual bool Clone(DataEvent* other) const = 0;
  virtual bool Equals(const DataEvent* other) const = 0;

  const std::string& name() const { return name_; }

 protected:
  std::string name_;
};

class DataEventRecord : public DataEvent {
 public:
  // A record of category ("core" for kernel events, "common" for tracked
  // ones) made now; the end parameters are the compact JSON object of
  // params when there are any.
  DataEventRecord(std::string name, std::string category, std::string path, const DataParams& params, uint32_t id);

  // "eid", "usi", "ct", "dty"; "path" and "pvi" when not empty; "ep", as the
  // JSON value of the end parameters, when they are not empty.
  nlohmann::json ToJson() const override;
  bool Clone(DataEvent* other) const override;
  // Same name, creation time and id.
  bool Equals(const DataEvent* other) const override;

  const std::string& userDigest() const { return userDigest_; }
  const std::string& endParams() const { return endParams_; }
  void setEndParams(std::string text) { endParams_ = std::move(text); }
  int64_t creationTime() const { return creationTime_; }
  const std::string& path() const { return path_; }
  const std::string& pvi() const { return pvi_; }
  const std::string& category() const { return category_; }
  uint32_t id() const { return id_; }

 private:
  std::string userDigest_;
  std::string endParams_;
  int64_t creationTime_ = 0;  // wall-clock ms
  std::string path_;
  std::string pvi_;
  std::string category_;
  uint32_t id_ = 0;
};

std::shared_ptr<DataEventRecord> makeDataEventRecord(std::string name, std::string category, std::string path,
                                                     const DataParams& params, uint32_t id);

class DataEventPhase : public DataEvent {
 public:
  DataEventPhase(std::string name, int64_t durationMs, int32_t resultCode, std::string clip, DataParams extras);

  // "sn", "dt", "ec"; "clip" when not empty; one string member per extra
  // value, which wins over a member of the same name.
  nlohmann::json ToJson() const override;
  bool Clone(DataEvent* other) const override;
  // Same name.
  bool Equals(const DataEvent* other) const override;

  int64_t durationMs() const { return durationMs_; }
  int32_t resultCode() const { return resultCode_; }

 private:
  int64_t durationMs_ = 0;
  int32_t resultCode_ = 0;
  std::string clip_;
  DataParams extras_;
};

}  // namespace vnet::statistics
