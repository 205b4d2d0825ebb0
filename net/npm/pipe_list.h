// PipeList: every live pipe of the manager, in the order they were added.
// Only the reusable kinds (positive iType) count against the capacity; when
// it is reached, the least recently used reusable pipe that is not in use
// is evicted, unless it is a usable idle sibling of the new pipe (same
// device, same kind). The searches find a pipe for a message, a pipe to
// reuse and the STUN pipes of a device.
//
// Threads: the "pipeManager" thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/npm/pipe.h"

namespace vnet::npm {

class PipeList {
 public:
  explicit PipeList(int32_t capacity) : capacity_(capacity) {}
  virtual ~PipeList() = default;

  // None, kErrMissingPipeRecord for no pipe, or kErrPipeOperation when the
  // reusable part is full and nothing may be evicted. An evicted pipe's
  // services are destroyed and its identifiers written to the outputs
  // (both emptied first).
  std::optional<int32_t> Append(std::shared_ptr<Pipe> pipe, std::string* evictedDevId, std::string* evictedParentId);
  void RemoveAt(size_t index);
  std::shared_ptr<Pipe> FindById(int32_t pipeId) const;
  // A pipe of the device and kind: the first usable one (the first at all
  // with acceptAny), else the first idle one, else null.
  std::shared_ptr<Pipe> FindReusable(const std::string& devId, const std::string& parentId, int32_t iType,
                                     bool acceptAny) const;
  struct Classes {
    std::vector<size_t> inUse;
    std::vector<size_t> connectedByStun;
    std::vector<size_t> rest;
  };
  Classes ClassifyForDevice(const std::string& devId, const std::string& parentId, int32_t iType) const;
  // The first Ver0Pipe of the device that may punch, or null.
  std::shared_ptr<Pipe> FindVer0ForDevice(const std::string& devId, const std::string& parentId) const;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::shared_ptr<Pipe>& at(size_t index) const { return entries_.at(index); }
  int32_t reusableCount() const { return reusableCount_; }

 private:
  const int32_t capacity_;
  int32_t reusableCount_ = 0;
  std::vector<std::shared_ptr<Pipe>> entries_;
};

}  // namespace vnet::npm
