#include "media/transport/net_device_service.h"

#include <algorithm>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/transport/stream_data_handlers.h"
#include "net/npm/network_pipe_manager.h"

namespace vmedia::transport {

namespace {

constexpr const char* kTag = "NetDeviceService";

bool sendsToDevice(int32_t type) { return type == kSessionTalk || type == kSessionUpload; }

}  // namespace

NetDeviceService::NetDeviceService(vnet::npm::PipeManager* pipeManager, DataHandlerFactory dataHandlers,
                                   BusinessFactory factory)
    : ownSemaphore_(vutil::threads::makeSemaphore()),
      pipeManager_(pipeManager),
      dataHandlers_(std::move(dataHandlers)),
      factory_(std::move(factory)) {
  queue_.SetDataSignal(ownSemaphore_);
}

NetDeviceService::~NetDeviceService() = default;

NetDeviceService& NetDeviceService::Instance() {
  // The process's service frames its streams: a business without a data
  // handler could send no start and would end every session it is given.
  static NetDeviceService service(&vnet::npm::NetworkPipeManager::GetInstance(), makeStreamDataHandler);
  return service;
}

void NetDeviceService::SetClientInfo(const std::string& clientModel, const std::string& clientId) {
  clientModel_ = clientModel;
  clientId_ = clientId;
}

void NetDeviceService::SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore) {
  wakeSemaphore_ = semaphore;
  queue_.SetDataSignal(std::move(semaphore));
}

std::shared_ptr<vutil::threads::Semaphore> NetDeviceService::ActiveSemaphore() const {
  return wakeSemaphore_ ? wakeSemaphore_ : ownSemaphore_;
}

int NetDeviceService::Post(int32_t id, std::function<void(const MessagePtr&)> handler, bool runInline) {
  auto message = vutil::container::makeCallbackMessage();
  message->id = id;
  message->seqNum = msgSeq_.Next();
  message->callback = [handler = std::move(handler)](std::shared_ptr<vutil::container::Message> m) {
    handler(std::static_pointer_cast<vutil::container::CallbackMessage>(m));
  };
  if (runInline) {
    message->callback(message);
    return 0;
  }
  return queue_.Push(message) ? 0 : -1;
}

vutil::Result<int32_t> NetDeviceService::PostStartSession(const SessionParam& param,
                                                          std::weak_ptr<SessionLinker> linker, bool runInline) {
  auto message = vutil::container::makeCallbackMessage();
  message->id = kMsgStartSession;
  message->seqNum = msgSeq_.Next();
  message->callback = [this, param, linker](std::shared_ptr<vutil::container::Message> m) {
    HandleStart(std::static_pointer_cast<vutil::container::CallbackMessage>(m), param, linker);
  };
  const auto seq = static_cast<int32_t>(message->seqNum);
  if (auto strong = linker.lock(); strong && strong->dataBuffer) {
    // The buffer's consumer or producer is the master thread, which steps
    // the business however the start was posted; its side of the buffer
    // must wake it, or an inline talk fills the buffer that nobody drains.
    if (sendsToDevice(param.sessionType)) {
      strong->dataBuffer->SetWriteSignal(ActiveSemaphore());
    } else {
      strong->dataBuffer->SetReadSignal(ActiveSemaphore());
    }
  }
  if (runInline) {
    message->callback(message);
    return vutil::Result<int32_t>::Ok(seq);
  }
  if (!queue_.Push(message)) return vutil::Result<int32_t>::Error(-1);
  return vutil::Result<int32_t>::Ok(seq);
}

int NetDeviceService::PostStopSession(const SessionKey& key, int32_t flag, bool runInline) {
  return Post(
      kMsgStopSession,
      [this, key, flag](const MessagePtr&) {
        if (auto b = FindBusiness(key.businessId)) b->StopSession(key.sessionIndex, key.linkerId, flag);
      },
      runInline);
}

int NetDeviceService::PostChangePlayOption(const SessionKey& key, const PlayOptions& options, bool runInline) {
  return Post(
      kMsgChangePlayOption,
      [this, key, options](const MessagePtr&) {
        if (auto b = FindBusiness(key.businessId)) b->ChangePlayOption(key.sessionIndex, key.linkerId, options);
      },
      runInline);
}

int NetDeviceService::PostPause(const SessionKey& key, bool runInline) {
  return Post(
      kMsgPause,
      [this, key](const MessagePtr&) {
        if (auto b = FindBusiness(key.businessId)) b->Pause(key.sessionIndex, key.linkerId);
      },
      runInline);
}

int NetDeviceService::PostResume(const SessionKey& key, bool runInline) {
  return Post(
      kMsgResume,
      [this, key](const MessagePtr&) {
        if (auto b = FindBusiness(key.businessId)) b->Resume(key.sessionIndex, key.linkerId);
      },
      runInline);
}

int NetDeviceService::PostChangeResolution(const SessionKey& key, int32_t resolution, bool runInline) {
  return Post(
      kMsgChangeResolution,
      [this, key, resolution](const MessagePtr&) {
        if (auto b = FindBusiness(key.businessId)) b->ChangeResolution(key.sessionIndex, key.linkerId, resolution);
      },
      runInline);
}

int NetDeviceService::PostChangeChannel(const SessionKey& key, const std::vector<int32_t>& add,
                                        const std::vector<int32_t>& remove, bool runInline) {
  return Post(
      kMsgChangeChannel,
      [this, key, add, remove](const MessagePtr&) {
        if (auto b = FindBusiness(key.businessId)) b->ChangeChannel(key.sessionIndex, key.linkerId, add, remove);
      },
      runInline);
}

int NetDeviceService::PostUpdatePlayTime(const SessionKey& key, int64_t playTime, bool runInline) {
  return Post(
      kMsgUpdatePlayTime,
      [this, key, playTime](const MessagePtr&) {
        if (auto b = FindBusiness(key.businessId)) b->UpdatePlayTime(key.sessionIndex, key.linkerId, playTime);
      },
      runInline);
}

int NetDeviceService::PostSwitchConnectType(const SessionKey& key, bool runInline) {
  return Post(
      kMsgSwitchConnectType, [this, key](const MessagePtr&) { HandleSwitchConnectType(key); }, runInline);
}

int NetDeviceService::PostUpdateLifeTime(const SessionKey& key, bool runInline) {
  return Post(
      kMsgUpdateLifeTime,
      [this, key](const MessagePtr&) {
        if (auto b = FindBusiness(key.businessId)) b->UpdateLifeTime(key.sessionIndex, key.linkerId);
      },
      runInline);
}

std::shared_ptr<NetDeviceBusiness> NetDeviceService::FindBusiness(uint32_t businessId) const {
  for (const auto& business : businesses_) {
    if (business->businessId() == businessId) return business;
  }
  vutil::logPrint(vutil::kLogError, kTag, "Not found netservice:%u", businessId);
  return nullptr;
}

void NetDeviceService::HandleStart(const MessagePtr& message, const SessionParam& param,
                                   const std::weak_ptr<SessionLinker>& linker) {
  waitingStarts_.erase(message.get());
  bool mustWait = false;
  int32_t slot = -1;
  auto business = GetOrCreateBusiness(param, mustWait, slot, false);
  if (mustWait) {
    if (queue_.Push(message)) {
      waitingStarts_.insert(message.get());
      return;
    }
    // A start nobody answers would leave its client waiting for ever.
    vutil::logPrint(vutil::kLogError, kTag, "waiting start seq:%u meets a full queue", message->seqNum);
  } else if (business && business->StartSession(param, linker, slot, nullptr, 0) >= 0) {
    return;
  } else {
    vutil::logPrint(vutil::kLogError, kTag, "could not found valid service, should not be here");
  }
  if (auto strong = linker.lock(); strong && strong->onFinish) strong->onFinish(vutil::kErrNoDeviceBusiness);
}

int32_t NetDeviceService::Step() {
  std::shared_ptr<NetDeviceBusiness> business;
  MessagePtr message;
  if (queue_.TryPopFront(&message)) {
    if (!message || !message->callback) {
      vutil::logPrint(vutil::kLogError, kTag, "Unknown msg handle msg id:%d, seq:%d", message ? message->id : -1,
                      message ? static_cast<int>(message->seqNum) : -1);
      return -1;
    }
    message->callback(message);
  }
  for (size_t i = 0; i < businesses_.size();) {
    // Only this loop removes businesses, so the list's own reference keeps
    // a business alive while it steps (a start made inline from one of its
    // reports may append, which moves the references, not the business). A
    // shared reference is taken only for what follows a removal or switch:
    // one atomic pair less per business and cycle.
    const int32_t result = businesses_[i]->Step();
    if (result < 0 || result == 1 || result == 2) business = businesses_[i];
    if (result < 0) {
      businesses_.erase(businesses_.begin() + static_cast<std::ptrdiff_t>(i));
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p][%u] was deleted, session stoped, netservice num:%d",
                      static_cast<void*>(business.get()), business->businessId(), static_cast<int>(businesses_.size()));
      continue;  // the next business took this place
    }
    if (result == 1 || result == 2) {
      if (result == 1) {
        vutil::logPrint(vutil::kLogDebug, kTag, "business[%p] got switch to p2p event",
                        static_cast<void*>(business.get()));
        SwitchSessionToP2P(business);
      } else {
        vutil::logPrint(vutil::kLogDebug, kTag, "business[%p] got switch to relay immediately event",
                        static_cast<void*>(business.get()));
        SwitchAllSessionsToRelay(business);
      }
      auto it = std::find(businesses_.begin(), businesses_.end(), business);
      if (it == businesses_.end()) break;
      i = static_cast<size_t>(it - businesses_.begin()) + 1;
      continue;
    }
    ++i;
  }
  return 0;
}

int64_t NetDeviceService::NextWakeTime() {
  int64_t wake = 2147483647;
  for (const auto& business : businesses_) wake = std::min(wake, business->NextWakeTime());
  if (!waitingStarts_.empty()) wake = std::min(wake, kWaitingStartRetryMs);
  return wake;
}

bool NetDeviceService::IsIdle() {
  for (const auto& business : businesses_) {
    if (!business->IsIdle()) return false;
  }
  // Re-queued starts wait for a busy business; they are retried on the wake
  // time, not by spinning.
  return queue_.Size() <= static_cast<int>(waitingStarts_.size());
}

std::shared_ptr<NetDeviceBusiness> NetDeviceService::GetOrCreateBusiness(const SessionParam& param, bool& mustWait,
                                                                         int32_t& sessionSlot, bool exclusive) {
  mustWait = false;
  if (!exclusive) {
    for (const auto& business : businesses_) {
      const int32_t answer = business->CanReuse(param, sessionSlot);
      if (answer == 0) return business;
      if (answer == -3) {
        mustWait = true;
        return nullptr;
      }
    }
  }
  if (businesses_.size() >= kMaxBusinesses) return nullptr;
  const uint32_t id = businessIds_.Next();
  std::shared_ptr<NetDeviceBusiness> business =
      factory_ ? factory_(pipeManager_, param, id)
               : std::make_shared<NetDeviceBusiness>(pipeManager_, param, id, dataHandlers_);
  if (!business) return nullptr;
  business->SetWakeSemaphore(ActiveSemaphore());
  business->SetClientInfo(clientModel_, clientId_);
  businesses_.push_back(business);
  vutil::logPrint(vutil::kLogDebug, kTag, "New NetDeviceBusiness:%p[%u], size:%d", static_cast<void*>(business.get()),
                  id, static_cast<int>(businesses_.size()));
  return business;
}

void NetDeviceService::HandleSwitchConnectType(const SessionKey& key) {
  auto business = FindBusiness(key.businessId);
  if (!business || business->connectType() != vnet::npm::kKindStunPunch) return;
  vutil::logPrint(vutil::kLogDebug, kTag, "ConnectType is stun, need to switch");
  if (business->versionCode() == 3 || business->versionCode() == 4) {
    auto session = business->SessionAt(key.sessionIndex);
    const int32_t result = SwitchSessionToRelay(business, session);
    if (result != 0) {
      vutil::logPrint(vutil::kLogError, kTag, "switch connect relay failed:%d", result);
    } else if (session) {
      business->FinishSessionSwitch(session->index(), 0);
    }
  } else {
    business->PrepareRelaySwitch(business->pipeId());
  }
}

int32_t NetDeviceService::SwitchSessionToRelay(const std::shared_ptr<NetDeviceBusiness>& p2pBusiness,
                                               const std::shared_ptr<NetDeviceSession>& session) {
  if (!p2pBusiness || !session) return vutil::kErrNoDeviceBusiness;
  if (session->active() && session->LinkerCount() == 1 && session->switchState() != 1 && session->switchState() != 4) {
    bool mustWait = false;
    int32_t slot = -1;
    auto relay = GetOrCreateBusiness(session->param(), mustWait, slot, true);
    if (!relay) {
      vutil::logPrint(vutil::kLogDebug, kTag,
                      "p2p netservice session %d switch to relay netservice failed with no valid slot",
                      session->index());
      return vutil::kErrRelaySwitchFailed;
    }
    auto linkers = session->Linkers();
    std::weak_ptr<SessionLinker> linker = linkers.empty() ? std::weak_ptr<SessionLinker>() : linkers.front();
    if (relay->PrepareRelaySwitch(p2pBusiness->pipeId()) < 0 ||
        relay->StartSession(session->param(), linker, -1, session, 2) < 0) {
      return vutil::kErrRelaySwitchFailed;
    }
  }
  return 0;
}

void NetDeviceService::SwitchAllSessionsToRelay(const std::shared_ptr<NetDeviceBusiness>& p2pBusiness) {
  if (!p2pBusiness) return;
  for (const auto& session : p2pBusiness->Sessions()) {
    p2pBusiness->FinishSessionSwitch(session->index(), SwitchSessionToRelay(p2pBusiness, session));
  }
}

void NetDeviceService::SwitchSessionToP2P(const std::shared_ptr<NetDeviceBusiness>& relayBusiness) {
  if (!relayBusiness) {
    vutil::logPrint(vutil::kLogError, kTag, "spRelayService is nullptr when switch to p2p");
    return;
  }
  auto first = relayBusiness->FirstActiveSession();
  if (!first) {
    vutil::logPrint(vutil::kLogError, kTag, "can't find valid session when switch to p2p");
    return;
  }
  const auto p2p = relayBusiness->p2pPipe();
  if (!p2p.valid || p2p.result.source != vnet::npm::kKindStunPunch || p2p.result.iRet != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "no valid p2p pipe info");
    return;
  }
  bool mustWait = false;
  int32_t slot = -1;
  auto target = GetOrCreateBusiness(first->param(), mustWait, slot, false);
  const int64_t nowSeconds = vutil::steadyClockMs() / 1000;
  if (mustWait) {
    vutil::logPrint(vutil::kLogDebug, kTag, "pipe switching session:%p should wait", static_cast<void*>(first.get()));
    first->SetSwitchRetry(nowSeconds + 5);
    return;
  }
  if (!target) {
    vutil::logPrint(vutil::kLogError, kTag, "can't get netservice when switch 2 p2p");
    return;
  }
  if (target->pipeId() < 0) target->AdoptP2PPipe(p2p.result, relayBusiness->p2pBuiltAt());
  const auto snapshot = businesses_;  // StartSession may not grow the list, but a copy keeps the walk safe
  for (size_t i = 0; i < snapshot.size(); ++i) {
    const auto& peer = snapshot[i];
    if (!peer->IsRelayPeerOf(*relayBusiness)) continue;
    auto session = peer->FirstActiveSession();
    if (!session || session->LinkerCount() != 1 || session->switchState() == 1 || session->switchState() == 4) continue;
    auto linkers = session->Linkers();
    std::weak_ptr<SessionLinker> linker = linkers.empty() ? std::weak_ptr<SessionLinker>() : linkers.front();
    if (target->StartSession(session->param(), linker, -1, session, 1) < 0) {
      vutil::logPrint(vutil::kLogDebug, kTag,
                      "relay switch netservice[%d]=[%p] session full, wait timeout 0, try to find next service",
                      static_cast<int>(i), static_cast<void*>(peer.get()));
      session->SetSwitchRetry(nowSeconds);
      return;
    }
    vutil::logPrint(vutil::kLogDebug, kTag, "relay switch netservice[%d]=[%p] is same type, also need switch",
                    static_cast<int>(i), static_cast<void*>(peer.get()));
  }
}

}  // namespace vmedia::transport
