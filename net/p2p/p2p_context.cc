#include "net/p2p/p2p_context.h"

#include <algorithm>
#include <utility>

#include "foundation/log.h"
#include "net/p2p/p2p_service_kinds.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "p2p";

}  // namespace

// One change for one service; the payload members its type uses are set.
struct P2PContext::P2PMsg : vutil::container::CallbackMessage {
  int32_t type = 0;
  int32_t serviceId = -1;
  std::shared_ptr<P2PService> service;  // kMsgConnection
  std::function<void()> reuse;          // kMsgReuse
  int64_t readTimeoutMs = 0;            // kMsgUpdateTimeout
  std::string text1;                    // password, share information, service type
  std::string text2;                    // share string
  uint8_t sharer = 0;
};

P2PContext::P2PContext(std::shared_ptr<Delegate> delegate)
    : semaphore_(vutil::threads::makeSemaphore()),
      queue_(std::make_shared<vutil::container::MsgQueue>(0, true)),
      delegate_(delegate ? std::move(delegate) : std::make_shared<Generator>()) {
  queue_->SetDataSignal(semaphore_);
}

P2PContext::~P2PContext() {
  if (semaphore_) semaphore_->PostAll();
  upnp_.Stop();
  if (queue_) queue_->Clear();
  active_.clear();
  stopping_.clear();
}

std::optional<int32_t> P2PContext::SetCondMutex(std::shared_ptr<vutil::threads::Semaphore> semaphore,
                                                bool queueLocking) {
  if (!semaphore || !queue_ || queue_->Size() > 0 || !active_.empty() || !stopping_.empty()) {
    vutil::logPrint(vutil::kLogError, kTag, "P2PContext[%p] is running already, not support to set cond mutex now\n",
                    static_cast<void*>(this));
    return kErrP2PServerInfoIncomplete;
  }
  semaphore_ = std::move(semaphore);
  queue_ = std::make_shared<vutil::container::MsgQueue>(0, queueLocking);
  queue_->SetDataSignal(semaphore_);
  return std::nullopt;
}

std::optional<int32_t> P2PContext::SetClientInfo(const vnet::npm::P2PClientInfo& clientInfo) {
  clientInfo_ = std::make_shared<const vnet::npm::P2PClientInfo>(clientInfo);
  const int32_t named = upnp_.SetName(clientInfo);
  if (named != 0) return named;
  return std::nullopt;
}

void P2PContext::SetUserParams(const vnet::npm::NPMUserParams& params) {
  auto info = std::make_shared<P2PServerInfo>();
  info->token = params.token;
  info->cloudServiceName = params.serviceKey;
  info->deviceConfigServiceName = params.deviceConfigServiceName;
  info->bizServiceName = params.bizServiceName;
  info->gateway = params.gateway;
  info->privateServerAddress = params.privateServerAddress;
  info->stunServerHost = params.stunServerHost;
  info->stunServerPort = params.stunServerPort;
  serverInfo_ = std::move(info);
}

std::shared_ptr<P2PService> P2PContext::MakeService(int32_t kind, int32_t id, int32_t versionCode) {
  switch (kind) {
    case vnet::npm::kP2PKindRelay:
      if (auto protocol = delegate_->CreateRelayProtocol(versionCode)) {
        return std::make_shared<P2PRelayService>(id, std::move(protocol));
      }
      break;
    case vnet::npm::kP2PKindStun:
      if (auto protocol = delegate_->CreateStunProtocol(versionCode)) {
        return std::make_shared<P2PStunService>(id, std::move(protocol));
      }
      break;
    case vnet::npm::kP2PKindLocal:
      if (auto protocol = delegate_->CreateLocalProtocol(versionCode)) {
        return std::make_shared<P2PLocalService>(id, std::move(protocol));
      }
      break;
    case vnet::npm::kP2PKindMulticast:
      if (auto protocol = delegate_->CreateMulticastProtocol(versionCode)) {
        return std::make_shared<P2PMulticastService>(id, std::move(protocol));
      }
      break;
    case vnet::npm::kP2PKindPrivate:
      if (auto protocol = delegate_->CreatePrivateProtocol(versionCode)) {
        return std::make_shared<P2PPrivateService>(id, std::move(protocol));
      }
      break;
    default:
      break;
  }
  return nullptr;
}

std::optional<int32_t> P2PContext::Connect(const P2PParams& params, int32_t* serviceId) {
  const int32_t kind = params.serviceType;
  if (kind < vnet::npm::kP2PKindRelay || kind > vnet::npm::kP2PKindPrivate) return kErrP2PUnknownServiceKind;
  if (kind == vnet::npm::kP2PKindRelay || kind == vnet::npm::kP2PKindStun) {
    if (!clientInfo_ || !serverInfo_) return kErrP2PMissingObject;
    const bool tokenNeeded = kind == vnet::npm::kP2PKindStun || params.relayMode != 1;
    if (serverInfo_->cloudServiceName.empty() || (tokenNeeded && serverInfo_->token.empty())) {
      return kErrP2PServerInfoIncomplete;
    }
  }
  const int32_t id = static_cast<int32_t>(ids_.Next());
  if (serviceId != nullptr) *serviceId = id;

  std::shared_ptr<P2PService> service = MakeService(kind, id, params.versionCode);
  if (!service || !clientInfo_ || (kind == vnet::npm::kP2PKindPrivate && !serverInfo_)) {
    return kErrP2PMissingObject;
  }
  // The service and its protocol share this copy; the pipe's own params
  // are not reached by later changes.
  auto shared = std::make_shared<P2PParams>(params);
  // Every kind gets the manager's wake-up object, so that answers queued
  // for its protocol and bytes written into its send buffer wake the
  // manager at once.
  service->SetSemaphore(semaphore_);
  service->Init(shared, clientInfo_, serverInfo_);
  if (kind == vnet::npm::kP2PKindStun) {
    auto stun = std::static_pointer_cast<P2PStunService>(service)->Protocol();
    if (auto var = std::dynamic_pointer_cast<StunProtocolVar>(stun->GetVariables())) {
      var->localNatType = params.localNatType;
    }
    stun->SetUPnPManager(&upnp_);
  }
  AddService(id, std::move(service));
  return std::nullopt;
}

void P2PContext::Post(std::shared_ptr<P2PMsg> message) {
  message->callback = [this](const std::shared_ptr<vutil::container::Message>& queued) {
    HandleMsg(static_cast<const P2PMsg&>(*queued));
  };
  queue_->Push(std::move(message));
}

void P2PContext::AddService(int32_t id, std::shared_ptr<P2PService> service) {
  auto message = std::make_shared<P2PMsg>();
  message->type = kMsgConnection;
  message->serviceId = id;
  message->service = std::move(service);
  Post(std::move(message));
}

void P2PContext::DestroyService(int32_t serviceId) {
  auto message = std::make_shared<P2PMsg>();
  message->type = kMsgDestroy;
  message->serviceId = serviceId;
  Post(std::move(message));
}

void P2PContext::ReuseService(int32_t serviceId, std::function<void()> reuse) {
  auto message = std::make_shared<P2PMsg>();
  message->type = kMsgReuse;
  message->serviceId = serviceId;
  message->reuse = std::move(reuse);
  Post(std::move(message));
}

void P2PContext::UpdatePassword(int32_t serviceId, const std::string& password) {
  auto message = std::make_shared<P2PMsg>();
  message->type = kMsgUpdatePassword;
  message->serviceId = serviceId;
  message->text1 = password;
  Post(std::move(message));
}

void P2PContext::UpdateTimeout(int32_t serviceId, int64_t readTimeoutMs) {
  auto message = std::make_shared<P2PMsg>();
  message->type = kMsgUpdateTimeout;
  message->serviceId = serviceId;
  message->readTimeoutMs = readTimeoutMs;
  Post(std::move(message));
}

void P2PContext::UpdateLifeTime(int32_t serviceId) {
  auto message = std::make_shared<P2PMsg>();
  message->type = kMsgUpdateLifeTime;
  message->serviceId = serviceId;
  Post(std::move(message));
}

void P2PContext::UpdateServiceType(int32_t serviceId, const std::string& serviceType) {
  auto message = std::make_shared<P2PMsg>();
  message->type = kMsgUpdateServiceType;
  message->serviceId = serviceId;
  message->text1 = serviceType;
  Post(std::move(message));
}

void P2PContext::UpdateShare(int32_t serviceId, uint8_t sharer, const std::string& shareInfo,
                             const std::string& shareString) {
  auto message = std::make_shared<P2PMsg>();
  message->type = kMsgUpdateShare;
  message->serviceId = serviceId;
  message->sharer = sharer;
  message->text1 = shareInfo;
  message->text2 = shareString;
  Post(std::move(message));
}

void P2PContext::HandleMsg(const P2PMsg& message) {
  if (message.type == kMsgConnection) {
    active_[message.serviceId] = message.service;
    return;
  }
  auto found = active_.find(message.serviceId);
  if (found == active_.end()) return;
  std::shared_ptr<P2PService> service = found->second;
  switch (message.type) {
    case kMsgDestroy:
      if (!service->Stop()) stopping_[message.serviceId] = service;
      active_.erase(message.serviceId);
      break;
    case kMsgReuse:
      service->Reuse(message.reuse);
      break;
    case kMsgUpdateTimeout:
      service->UpdateTimeout(message.readTimeoutMs);
      break;
    case kMsgUpdatePassword:
      service->UpdatePassword(message.text1);
      break;
    case kMsgUpdateShare:
      service->UpdateShare(message.sharer, message.text1, message.text2);
      break;
    case kMsgUpdateServiceType:
      service->UpdateServiceType(message.text1);
      break;
    case kMsgUpdateLifeTime:
      service->UpdateLifeTime();
      break;
    default:
      break;
  }
}

void P2PContext::Process() {
  for (int handled = 0; handled < kMessagesPerPass && queue_->Size() > 0; ++handled) {
    std::shared_ptr<vutil::container::Message> message;
    if (!queue_->TryPopFront(&message)) break;
    auto callbackMessage = std::dynamic_pointer_cast<vutil::container::CallbackMessage>(message);
    if (callbackMessage && callbackMessage->callback) callbackMessage->callback(message);
  }
  for (auto* table : {&active_, &stopping_}) {
    for (auto it = table->begin(); it != table->end();) {
      const std::shared_ptr<P2PService> service = it->second;
      if (stepValue(service->Process()) == kStepExit) {
        vutil::logPrint(vutil::kLogDebug, kTag, "P2PContext[%p] p2p service %d(%p) exit\n", static_cast<void*>(this),
                        it->first, static_cast<void*>(service.get()));
        it = table->erase(it);
      } else {
        ++it;
      }
    }
  }
}

int64_t P2PContext::GetNextTimeout() {
  if (queue_->Size() > 0) return 0;
  int64_t next = kMaxNextTimeoutMs;
  for (const auto* table : {&active_, &stopping_}) {
    for (const auto& [id, service] : *table) {
      next = std::min(next, service->GetNextTimeout());
      if (next <= 0) return 0;
    }
  }
  return std::clamp<int64_t>(next, 0, kMaxNextTimeoutMs);
}

void P2PContext::StopThread() {
  if (semaphore_) semaphore_->PostAll();
  upnp_.Stop();
}

std::shared_ptr<P2PService> P2PContext::FindService(int32_t serviceId) const {
  if (auto it = active_.find(serviceId); it != active_.end()) return it->second;
  if (auto it = stopping_.find(serviceId); it != stopping_.end()) return it->second;
  return nullptr;
}

}  // namespace vnet::p2p
