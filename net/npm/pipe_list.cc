#include "net/npm/pipe_list.h"

#include <utility>

#include "foundation/log.h"
#include "net/npm/npm_errors.h"

namespace vnet::npm {

std::optional<int32_t> PipeList::Append(std::shared_ptr<Pipe> pipe, std::string* evictedDevId,
                                        std::string* evictedParentId) {
  if (!pipe) return kErrMissingPipeRecord;
  evictedDevId->clear();
  evictedParentId->clear();
  const bool reusable = pipe->iType() > 0;
  if (reusable && reusableCount_ >= capacity_) {
    std::optional<size_t> victim;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Pipe& entry = *entries_[i];
      if (entry.iType() <= 0 || entry.inUse()) continue;
      const bool candidate =
          entry.deviceKeyOf() != pipe->deviceKeyOf() || !entry.IsUsable() || entry.iType() != pipe->iType();
      if (!candidate) continue;
      if (!victim ||
          static_cast<uint64_t>(entry.lastUsedUs()) < static_cast<uint64_t>(entries_[*victim]->lastUsedUs())) {
        victim = i;
      }
    }
    if (!victim) {
      vutil::logPrint(vutil::kLogError, "npm", "All reused pipes are using, append failed!\n");
      return kErrPipeOperation;
    }
    std::shared_ptr<Pipe> evicted = entries_[*victim];
    *evictedDevId = evicted->device().devID;
    *evictedParentId = evicted->device().parentID;
    RemoveAt(*victim);
    // An evicted pipe keeps no sockets or buffers behind.
    evicted->DestroyServices();
  }
  if (reusable) ++reusableCount_;
  entries_.push_back(std::move(pipe));
  return std::nullopt;
}

void PipeList::RemoveAt(size_t index) {
  if (index >= entries_.size()) return;
  if (entries_[index]->iType() > 0) --reusableCount_;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::shared_ptr<Pipe> PipeList::FindById(int32_t pipeId) const {
  for (const auto& entry : entries_) {
    if (entry->pipeId() == pipeId) return entry;
  }
  return nullptr;
}

std::shared_ptr<Pipe> PipeList::FindReusable(const std::string& devId, const std::string& parentId, int32_t iType,
                                             bool acceptAny) const {
  std::shared_ptr<Pipe> idle;
  for (const auto& entry : entries_) {
    if (entry->iType() != iType || !entry->MatchesDevice(devId, parentId)) continue;
    if (acceptAny || entry->IsUsable()) return entry;
    if (!idle && entry->IsIdle()) idle = entry;
  }
  return idle;
}

PipeList::Classes PipeList::ClassifyForDevice(const std::string& devId, const std::string& parentId,
                                              int32_t iType) const {
  Classes classes;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Pipe& entry = *entries_[i];
    if (entry.iType() != iType || !entry.MatchesDevice(devId, parentId)) continue;
    if (entry.inUse()) {
      classes.inUse.push_back(i);
    } else if (entry.connectedKinds() == kKindStunPunch) {
      classes.connectedByStun.push_back(i);
    } else {
      classes.rest.push_back(i);
    }
  }
  return classes;
}

std::shared_ptr<Pipe> PipeList::FindVer0ForDevice(const std::string& devId, const std::string& parentId) const {
  for (const auto& entry : entries_) {
    if (entry->iType() == -2 && (entry->tryType() & kKindStunPunch) != 0 && entry->MatchesDevice(devId, parentId)) {
      return entry;
    }
  }
  return nullptr;
}

}  // namespace vnet::npm
