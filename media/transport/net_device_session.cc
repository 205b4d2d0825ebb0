#include "media/transport/net_device_session.h"

#include <utility>

namespace vmedia::transport {

void NetDeviceSession::Reset() {
  const int32_t index = index_;
  *this = NetDeviceSession(index);
}

void NetDeviceSession::AddLinker(std::weak_ptr<SessionLinker> linker) {
  auto strong = linker.lock();
  linkerIds_.push_back(strong ? strong->id : -1);
  linkers_.push_back(std::move(linker));
}

bool NetDeviceSession::RemoveLinker(int64_t linkerId) {
  bool removed = false;
  for (size_t i = linkers_.size(); i-- > 0;) {
    if (linkerId < 0 || linkerIds_[i] == linkerId) {
      linkers_.erase(linkers_.begin() + static_cast<std::ptrdiff_t>(i));
      linkerIds_.erase(linkerIds_.begin() + static_cast<std::ptrdiff_t>(i));
      removed = true;
    }
  }
  return removed;
}

std::vector<std::shared_ptr<SessionLinker>> NetDeviceSession::Linkers() const {
  std::vector<std::shared_ptr<SessionLinker>> out;
  for (const auto& weak : linkers_) {
    if (auto linker = weak.lock()) out.push_back(std::move(linker));
  }
  return out;
}

void NetDeviceSession::NotifyInfo(const std::shared_ptr<const SessionInfo>& info, int64_t linkerId) const {
  for (const auto& linker : Linkers()) {
    if ((linkerId < 0 || linker->id == linkerId) && linker->onSessionInfo) linker->onSessionInfo(info);
  }
}

void NetDeviceSession::NotifyFinish(int32_t code, int64_t linkerId) const {
  for (const auto& linker : Linkers()) {
    if ((linkerId < 0 || linker->id == linkerId) && linker->onFinish) linker->onFinish(code);
  }
}

bool NetDeviceSession::LinkerBuffersEmpty() const {
  for (const auto& linker : Linkers()) {
    if (linker->dataBuffer && linker->dataBuffer->Size() > 0) return false;
  }
  return true;
}

}  // namespace vmedia::transport
