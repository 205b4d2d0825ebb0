// The manager's message handling, pipe selection, per-pipe passes and pipe
// statistics. Everything here runs on the "pipeManager" thread.
#include <ctime>
#include <string>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "net/npm/network_pipe_manager.h"
#include "net/npm/npm_errors.h"
#include "net/npm/pipe_kinds.h"
#include "net/statistics/activity_log.h"
#include "net/statistics/ds_interface.h"
#include "net/statistics/log_records.h"

namespace vnet::npm {

namespace {

constexpr const char* kTag = "npm";

bool p2pCapable(const Pipe& pipe) {
  return pipe.iType() == 1 || (pipe.iType() == -2 && (pipe.tryType() & kKindStunPunch) != 0);
}

std::string keyOf(const std::string& devId, const std::string& parentId) {
  return !parentId.empty() && parentId != "0" ? parentId : devId;
}

PipeResult failedResult(int32_t pipeId, int32_t code) {
  PipeResult result;
  result.pipeId = pipeId;
  result.iRet = code;
  return result;
}

// Local time as yyyyMMddHHmmssSSS, the year unpadded.
std::string npmLogTime() {
  const int64_t ms = vutil::systemClockMs();
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  char text[40];
  snprintf(text, sizeof text, "%d%02d%02d%02d%02d%02d%03d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
           local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

}  // namespace

// ---- messages ----

void NetworkPipeManager::HandleMessage(const std::shared_ptr<vutil::container::Message>& message) {
  auto msg = std::dynamic_pointer_cast<NPMMsg>(message);
  if (!msg) return;
  if (state_.load(std::memory_order_acquire) != kRunning) {
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d] %s dropped: the manager is stopping\n", msg->pipeId,
                    npmMsgTypeName(msg->type));
    return;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "Received msg: %s(%d), uiSeqNum %d\n", npmMsgTypeName(msg->type), msg->type,
                  0);
  if (msg->type == static_cast<int32_t>(NPMMsgType::Request)) {
    HandleRequest(static_cast<const NPMRequestMsg&>(*msg));
    return;
  }
  if (msg->type == static_cast<int32_t>(NPMMsgType::UpdateStunAvailable)) {
    const auto& update = static_cast<const NPMUpdateStunTypeMsg&>(*msg);
    if (update.replace) return;
    const std::string key = keyOf(update.deviceId, update.parentId);
    for (size_t i = 0; i < pipes_.size(); ++i) {
      const auto& pipe = pipes_.at(i);
      if (pipe->iType() != 1 || pipe->deviceKeyOf() != key) continue;
      static_cast<Ver1StunPipe&>(*pipe).UpdateStunTypes(update.requestTypes, update.available != 0);
    }
    return;
  }
  HandlePipeOperation(*msg);
}

void NetworkPipeManager::HandlePipeOperation(const NPMMsg& msg) {
  if (msg.type > static_cast<int32_t>(NPMMsgType::UpdateLifeTime)) return;
  std::shared_ptr<Pipe> pipe = pipes_.FindById(msg.pipeId);
  if (!pipe) return;
  switch (static_cast<NPMMsgType>(msg.type)) {
    case NPMMsgType::Stop: {
      pipe->Touch();
      vutil::logPrint(vutil::kLogDebug, kTag, "NPMMsgType::Stop - Pipe[%d]\n", pipe->pipeId());
      if (pipe->iType() == 1 && !static_cast<Ver1StunPipe&>(*pipe).reusable()) {
        pipe->Close(msg.argument);
      } else {
        pipe->Stop(msg.argument);
      }
      if (pipe->connectedKinds() == 0) pipe->SetInUse(false);
      break;
    }
    case NPMMsgType::Close:
      pipe->Touch();
      vutil::logPrint(vutil::kLogDebug, kTag, "NPMMsgType::Close - Pipe[%d]\n", pipe->pipeId());
      pipe->Close(kKindAll);
      if (pipe->connectedKinds() == 0) pipe->SetInUse(false);
      break;
    case NPMMsgType::UpdateUsing: {
      const bool inUse = static_cast<const NPMUpdateUsingMsg&>(msg).inUse == 1;
      pipe->SetInUse(inUse);
      vutil::logPrint(vutil::kLogDebug, kTag, "NPMMsgType::UpdateUsing - Pipe[%d], %s\n", pipe->pipeId(),
                      inUse ? "true" : "false");
      break;
    }
    case NPMMsgType::UpdateUserParams:
      pipe->UpdateUserParams(static_cast<const NPMUpdateUserParamMsg&>(msg).callbacks);
      vutil::logPrint(vutil::kLogDebug, kTag, "NPMMsgType::updateUserParams - Pipe[%d]\n", pipe->pipeId());
      break;
    case NPMMsgType::UpdateRecvTimeout: {
      const int64_t ms = static_cast<const NPMUpdateTimeoutMsg&>(msg).recvTimeoutMs;
      pipe->UpdateRecvTimeout(ms);
      vutil::logPrint(vutil::kLogDebug, kTag, "NPMMsgType::UpdateRecvTimeout - Pipe[%d], %d milliSeconds\n",
                      pipe->pipeId(), static_cast<int>(ms));
      break;
    }
    case NPMMsgType::UpdateLifeTime:
      pipe->UpdateLifeTime();
      break;
    default:
      break;
  }
}

void NetworkPipeManager::HandleRequest(const NPMRequestMsg& msg) {
  if (!msg.args || !msg.devParam) return;
  const int32_t id = msg.pipeId;
  const NPMDevParam& dev = *msg.devParam;
  const NetworkStartDetectArgs& args = *msg.args;
  const int32_t tryType = dev.tryType;
  const int32_t channel = loggedChannel(args);
  const std::string& devId = dev.device.devID;
  const bool stunAtLeast11 = compareVersions(dev.device.stunVersion, "1.1") >= 0;
  const bool relayAtLeast13 = compareVersions(dev.device.relayVersion, "1.3") >= 0;
  int32_t pending = kErrNoPipe;
  std::shared_ptr<Pipe> pipe;
  bool answered = false;

  int32_t fixedKind = 0;
  if ((tryType & kKindLan) != 0) {
    fixedKind = -3;
  } else if ((tryType & kKindMulticast) != 0) {
    fixedKind = -4;
  } else if ((tryType & kKindPrivateServer) != 0) {
    fixedKind = -5;
  } else if (!relayAtLeast13 && !stunAtLeast11 && (tryType & (kKindRelay | kKindStunPunch)) != 0) {
    fixedKind = -2;
  }

  if (fixedKind != 0) {
    pipe = CreatePipe(id, fixedKind, dev, &args);
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "NPMMsgType::Request - Pipe not available in this request, so create one, Pipe[%d], iType: %d, "
                    "devID: %s, channel: %d\n",
                    id, fixedKind, devId.c_str(), channel);
  } else {
    if (dev.skipStun == 0 && (tryType & kKindStunPunch) != 0 && stunAtLeast11) {
      std::shared_ptr<Pipe> stun = pipes_.FindReusable(devId, dev.device.parentID, 1, false);
      if (!stun) {
        if (auto created = CreatePipe(-1, 1, dev, &args)) {
          vutil::logPrint(vutil::kLogDebug, kTag,
                          "NPMMsgType::Request - Create stun Pipe[%d] since there is no idle one\n", created->pipeId());
        }
      } else if (!static_cast<Ver1StunPipe&>(*stun).IsTypeAllowed(args.requestType)) {
        vutil::logPrint(vutil::kLogDebug, kTag, "NPMMsgType::Request - Type is not support stun, skip. type: %d\n",
                        args.requestType);
      } else if (stun->connectedKinds() == kKindStunPunch) {
        AddReusedPipe(stun);
        stun->ApplyDevParam(dev);
        if ((tryType & kKindRelay) == 0) {
          stun->UpdateRequestArgs(args);
          stun->SetPipeId(id);
        }
        PipeResult result;
        result.pipeId = stun->pipeId();
        result.source = kKindStunPunch;
        result.connection = stun->GetConnectionObject(0);
        result.companion = stun->GetSecondConnectionObject(0);
        result.additional = stun->logInfo();
        NotifyResult(stun.get(), result, args, false);
        answered = true;
        vutil::logPrint(vutil::kLogDebug, kTag,
                        "NPMMsgType::Request - Return stun directly when requesting pipe %p, Pipe[%d], devID: %s\n",
                        static_cast<void*>(stun.get()), stun->pipeId(), devId.c_str());
      } else {
        stun->ReconnectNow();
        vutil::logPrint(vutil::kLogDebug, kTag,
                        "NPMMsgType::Request - Stun Pipe[%d] is invalid now, try to reconnect right now, devID: %s\n",
                        stun->pipeId(), devId.c_str());
      }
    }
    if ((tryType & kKindRelay) != 0 && relayAtLeast13) {
      pipe = CreatePipe(id, -1, dev, &args);
      vutil::logPrint(vutil::kLogDebug, kTag,
                      "NPMMsgType::Request - Other pipe not available in this request, so create ver1 relay, "
                      "Pipe[%d], devID: %s, channel: %d\n",
                      pipe ? pipe->pipeId() : -1, devId.c_str(), channel);
    } else {
      pending = kErrRelayVersionUnsupported;
    }
  }

  if (pipe) {
    TakeOver(pipe, id, args);
    return;
  }
  if (answered) return;
  if (pending == kErrNoPipe) {
    WriteNpmLog(kNpmLogTag, "request failed, pipe is nullptr, PipeRequest, " + dev.device.deviceModel + ", " +
                                dev.device.deviceText8 + ", ch:" + std::to_string(channel) +
                                ", streamType:" + std::to_string(args.requestType) + ", id:" + std::to_string(id));
  }
  NotifyResult(nullptr, failedResult(-1, pending), args, false);
}

void NetworkPipeManager::TakeOver(const std::shared_ptr<Pipe>& pipe, int32_t id, const NetworkStartDetectArgs& args) {
  vutil::logPrint(vutil::kLogDebug, kTag, "NPMMsgType::Request - Update pipe Pipe[%d] -> Pipe[%d], source: %d\n",
                  pipe->pipeId(), id, pipe->connectedKinds());
  pipe->UpdateRequestArgs(args);
  pipe->SetPipeId(id);
  pipe->SetInUse(true);
  pipe->Touch();
  if (pipe->connectedKinds() == 0 && pipe->iType() < 0) pipe->SetState(Pipe::kNew);
  if (pipe->connectedKinds() != 0) {
    PipeResult result;
    result.pipeId = id;
    result.source = pipe->connectedKinds();
    result.preRelay = pipe->iType() == 2;
    result.connection = pipe->GetConnectionObject(0);
    result.companion = pipe->GetSecondConnectionObject(0);
    result.additional = pipe->logInfo();
    const NetworkStartDetectArgs own = pipe->args();
    NotifyResult(pipe.get(), result, own, false);
  }
}

void NetworkPipeManager::AddReusedPipe(const std::shared_ptr<Pipe>& pipe) {
  pipe->SetInUse(true);
  pipe->Touch();
  if (pipe->iType() != 1) return;
  auto& stun = static_cast<Ver1StunPipe&>(*pipe);
  if (!stun.reusable() || pipes_.FindReusable(pipe->device().devID, pipe->device().parentID, 1, false)) return;
  auto spare = std::make_shared<Ver1StunPipe>(static_cast<int32_t>(sequence_.Next()), stun);
  if (AddPipe(spare, nullptr)) {
    vutil::logPrint(vutil::kLogDebug, kTag, "Add new reused Pipe[%d] after request, cause we have no spare pipes\n",
                    spare->pipeId());
  }
}

void NetworkPipeManager::NotifyResult(Pipe* pipe, const PipeResult& result, const NetworkStartDetectArgs& args,
                                      bool broken) {
  if (broken) {
    if (!args.callbacks.onBroken) return;
    vutil::logPrint(vutil::kLogDebug, kTag, "notify to hl by broken cb, to Pipe[%d], iRet: %d\n", result.pipeId,
                    result.iRet);
    // A copy: the callback may be replaced while it runs.
    auto onBroken = args.callbacks.onBroken;
    onBroken(PipeBrokenInfo{result.pipeId, result.iRet, result.detail, result.source});
    return;
  }
  if (!args.callbacks.onResult) return;
  vutil::logPrint(vutil::kLogDebug, kTag, "notify to hl, to Pipe[%d], iRet: %d\n", result.pipeId, result.iRet);
  auto onResult = args.callbacks.onResult;
  onResult(result);
  if (pipe) pipe->SetNotifyResult(result.iRet);
}

NPMServerSettings NetworkPipeManager::GetServerSettings(const std::string& devId) {
  vutil::MutexLock lock(recordsMutex_);
  auto found = userParams_.serverSettings.find(devId);
  if (found == userParams_.serverSettings.end()) found = userParams_.serverSettings.find(kDefaultServerSettingsKey);
  return found == userParams_.serverSettings.end() ? NPMServerSettings{} : found->second;
}

std::shared_ptr<Pipe> NetworkPipeManager::CreatePipe(int32_t id, int32_t iType, const NPMDevParam& dev,
                                                     const NetworkStartDetectArgs* requestArgs) {
  const NPMServerSettings servers = GetServerSettings(dev.device.devID);
  size_t tokenLength = 0;
  size_t stunHostLength = 0;
  bool relayServers = false;
  bool privateServer = false;
  {
    vutil::MutexLock lock(recordsMutex_);
    tokenLength = userParams_.token.size();
    stunHostLength = userParams_.stunServerHost.size();
    relayServers = !userParams_.serviceKey.empty() && userParams_.gateway != nullptr;
    privateServer = !userParams_.privateServerAddress.empty();
  }
  if (dev.relayMode == 1) {
    if (iType != -1 || !relayServers) {
      vutil::logPrint(vutil::kLogError, kTag,
                      iType == -1 ? "ZELCloudSDK create pipe failed, server info error \n"
                                  : "ZELCloudSDK create pipe failed, not support pipe Type\n");
      return nullptr;
    }
  } else if (iType == 1 || iType == 2 || iType == -1 || iType == -2) {
    const bool servered =
        stunHostLength != 0 || !servers.httpRelayAddress.empty() || !servers.httpsRelayAddress.empty();
    if (tokenLength == 0 || !servered) {
      vutil::logPrint(vutil::kLogError, kTag, "create pipe failed, server info not inited\n");
      // Lengths only: the token itself never reaches a log.
      WriteNpmLog(kNpmLogTag, "create pipe failed, type:" + std::to_string(iType) + ", Token:" +
                                  std::to_string(tokenLength) + ", stun:" + std::to_string(stunHostLength) +
                                  ", relay http:" + std::to_string(servers.httpRelayAddress.size()) + ", relay https" +
                                  std::to_string(servers.httpsRelayAddress.size()));
      return nullptr;
    }
  } else if (iType == -5 && !privateServer) {
    vutil::logPrint(vutil::kLogError, kTag, "create pipe failed, vms private server info not inited\n");
    return nullptr;
  }
  if (id < 0) id = static_cast<int32_t>(sequence_.Next());
  std::shared_ptr<Pipe> pipe = makePipe(iType, id);
  if (!pipe) {
    vutil::logPrint(vutil::kLogError, kTag, "create pipe failed, iType: %d, devID: %s, parentID: %s\n", iType,
                    dev.device.devID.c_str(), dev.device.parentID.c_str());
  } else {
    if (iType == 1) {
      auto sibling = pipes_.FindReusable(dev.device.devID, dev.device.parentID, 1, true);
      static_cast<Ver1StunPipe&>(*pipe).InitTypes(sibling ? static_cast<Ver1StunPipe&>(*sibling).stunTypes()
                                                          : std::set<int32_t>{});
    }
    pipe->SetParams(servers, dev, p2p_.get());
    if (iType == 1) static_cast<Ver1StunPipe&>(*pipe).SetNatType(natType_);
    if (AddPipe(pipe, requestArgs)) return pipe;
  }
  WriteNpmLog(kNpmLogTag, "cp failed, id:" + std::to_string(id) + ", type" + std::to_string(iType));
  return nullptr;
}

bool NetworkPipeManager::AdoptPipeOnManagerThread(const std::shared_ptr<Pipe>& pipe, const NPMDevParam& dev) {
  pipe->SetParams(GetServerSettings(dev.device.devID), dev, p2p_.get());
  return AddPipe(pipe, nullptr);
}

bool NetworkPipeManager::AddPipe(const std::shared_ptr<Pipe>& pipe, const NetworkStartDetectArgs* requestArgs) {
  std::string evictedDevId;
  std::string evictedParentId;
  if (pipes_.Append(pipe, &evictedDevId, &evictedParentId)) {
    vutil::logPrint(vutil::kLogError, kTag,
                    "Append pipe failed cause pipe list is full, iType: %d, devID: %s, parentID: %s\n", pipe->iType(),
                    pipe->device().devID.c_str(), pipe->device().parentID.c_str());
    return false;
  }
  if (!evictedDevId.empty() && !pipes_.FindReusable(evictedDevId, evictedParentId, 1, true)) {
    SendFinishEvent(keyOf(evictedDevId, evictedParentId));
  }
  if (p2pCapable(*pipe)) StartP2PActivity(*pipe, requestArgs);
  return true;
}

// ---- passes ----

void NetworkPipeManager::RunPipes() {
  size_t i = 0;
  while (i < pipes_.size()) {
    std::shared_ptr<Pipe> pipe = pipes_.at(i);
    for (int taken = 0; taken < kPerPassLimit; ++taken) {
      auto msg = pipe->TakeMessage();
      if (!msg) break;
      HandlePipeMsg(*pipe, *msg);
    }
    switch (pipe->state()) {
      case Pipe::kNew:
        StartPipe(*pipe);
        break;
      case Pipe::kConnecting:
        if (pipe->connectingKinds() == 0) pipe->SetState(Pipe::kIdle);
        break;
      case Pipe::kIdle: {
        const int32_t flags = pipe->Process();
        if ((flags & Pipe::kFlagExpiry) != 0) ExpiryDecision(*pipe);
        if ((flags & Pipe::kFlagReconnect) != 0) pipe->NextReconnectInterval();
        break;
      }
      case Pipe::kStopped:
        if (pipe->finished()) {
          DeletePipe(i);
          continue;  // the next entry has moved into index i
        }
        pipe->OnStopped();
        StartPipe(*pipe);
        break;
      default:
        break;
    }
    ++i;
  }
}

void NetworkPipeManager::StartPipe(Pipe& pipe) {
  pipe.Connect();
  pipe.SetState(Pipe::kConnecting);
  if (pipe.connectingKinds() != 0) return;
  if (pipe.iType() < 0 && pipe.connectedKinds() == 0) {
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d] type %d setup failed when init, tryType: %d\n", pipe.pipeId(),
                    pipe.iType(), pipe.tryType());
    WriteNpmLog(kNpmLogTag, "setup failed, pipe id:" + std::to_string(pipe.pipeId()) + ", type:" +
                                std::to_string(pipe.iType()) + ", try type:" + std::to_string(pipe.tryType()));
    const NetworkStartDetectArgs own = pipe.args();
    NotifyResult(&pipe, failedResult(pipe.pipeId(), kErrNoPipe), own, false);
  }
  pipe.SetState(Pipe::kIdle);
}

void NetworkPipeManager::ExpiryDecision(Pipe& pipe) {
  bool canExpire = false;
  if (pipe.iType() == 1) {
    const auto classes = pipes_.ClassifyForDevice(pipe.device().devID, pipe.device().parentID, 1);
    canExpire = pipe.CanExpire(static_cast<int>(classes.inUse.size()), static_cast<int>(classes.rest.size()),
                               static_cast<int>(classes.connectedByStun.size()));
  } else {
    canExpire = pipe.CanExpire(0, 0, 0);
  }
  if (canExpire) {
    pipe.CheckExpiry();
  } else {
    pipe.DisableExpiry();
  }
}

void NetworkPipeManager::HandlePipeMsg(Pipe& pipe, const PipeResultMsg& msg) {
  if (msg.type != PipeResultMsg::kResult) {
    if (msg.run) msg.run();
    return;
  }
  if (pipe.state() != Pipe::kConnecting || pipe.connectingKinds() <= 0) return;
  const int32_t before = pipe.connectingKinds();
  if (p2pCapable(pipe) && msg.report.kind == kP2PKindStun) SendPunchEvent(pipe);
  if (pipe.OnServiceResult(msg) != Pipe::kNotifyMarker) return;
  const int32_t done = before & ~pipe.connectingKinds();
  const int32_t tryType = pipe.tryType();
  PipeResult result;
  result.pipeId = pipe.pipeId();
  result.iRet = msg.report.errorCode;
  result.detail = msg.report.detailCode;
  result.connection = msg.report.receiveBuffer;
  result.companion = msg.report.sendBuffer;
  result.additional = msg.report.logInfo;
  auto both = [&](int32_t bit) { return (done & bit) != 0 && (tryType & bit) != 0; };
  if (both(kKindLan)) {
    result.source = kKindLan;
  } else if (both(kKindMulticast)) {
    result.source = kKindMulticast;
  } else if (both(kKindStunPunch)) {
    // A STUN pipe that nobody uses tells nobody.
    if (!pipe.inUse()) return;
    result.source = kKindStunPunch;
  } else if (both(kKindRelay)) {
    if (!pipe.inUse()) return;
    result.source = kKindRelay;
    result.preRelay = pipe.iType() == 2;
    result.additional = pipe.logInfo();
  } else if (both(kKindPrivateServer)) {
    result.source = kKindPrivateServer;
  } else {
    return;
  }
  const NetworkStartDetectArgs own = pipe.args();
  NotifyResult(&pipe, result, own, false);
}

void NetworkPipeManager::DeletePipe(size_t index) {
  std::shared_ptr<Pipe> pipe = pipes_.at(index);
  const NetworkStartDetectArgs own = pipe->args();
  if (pipe->notifyState() == Pipe::kToldSuccess) {
    PipeResult result = failedResult(pipe->pipeId(), kErrPipeEndedUnreported);
    NotifyResult(pipe.get(), result, own, true);
  } else if (pipe->notifyState() != Pipe::kToldFailure) {
    NotifyResult(pipe.get(), failedResult(pipe->pipeId(), kErrPipeEndedUnreported), own, false);
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d] has been deleted\n", pipe->pipeId());
  pipes_.RemoveAt(index);
  // A pipe that leaves keeps no service running.
  pipe->DestroyServices();
  const std::string& devId = pipe->device().devID;
  const std::string& parentId = pipe->device().parentID;
  if (pipe->iType() == -2 && (pipe->tryType() & kKindStunPunch) != 0 && !pipes_.FindVer0ForDevice(devId, parentId)) {
    SendFinishEvent(pipe->deviceKeyOf());
  } else if (pipe->iType() == 1 && !pipes_.FindReusable(devId, parentId, 1, true)) {
    SendFinishEvent(pipe->deviceKeyOf());
  }
}

// ---- statistics ----

std::optional<int32_t> NetworkPipeManager::StartP2PActivity(const Pipe& pipe,
                                                            const NetworkStartDetectArgs* requestArgs) {
  const std::string& key = pipe.deviceKeyOf();
  if (activities_.count(key) != 0) return std::nullopt;
  vnet::statistics::ActivityDevice device;
  device.deviceId = pipe.device().statisticsDeviceId;
  device.firmwareVersion = pipe.device().firmwareVersion;
  device.deviceModel = pipe.device().deviceModel;
  device.local = pipe.localFlag();
  // The pipe does not hold its requester yet when it is listed, so the
  // request says who asks.
  const NetworkStartDetectArgs& asking = requestArgs ? *requestArgs : pipe.args();
  const std::string userType = asking.accessFlag1 != 0 || asking.accessFlag2 != 0 ? "role" : "owner";
  int64_t activityId = 0;
  if (activityLog_->RegisterActivity(userType, "p2p", device, &activityId) != 0) return kErrPipeOperation;
  activities_[key] = activityId;
  return std::nullopt;
}

std::optional<int32_t> NetworkPipeManager::SendPunchEvent(const Pipe& pipe) {
  auto found = activities_.find(pipe.deviceKeyOf());
  if (found == activities_.end()) return kErrPipeNothingToUse;
  auto info = std::dynamic_pointer_cast<P2PStunLogInfo>(pipe.logInfo());
  if (!info) return kErrPipeNothingToUse;
  info->FillEventFields();
  auto event = std::make_shared<vnet::statistics::EventPunch>();
  static_cast<vnet::statistics::PunchRecord&>(*event) = *info;
  event->startTime = info->startTimeMs;
  event->endTime = info->endTimeMs;
  event->stage = info->currentStage;
  event->errorCode = info->errorCode;
  if (activityLog_->SendEvent(found->second, std::move(event)) != 0) {
    vutil::logPrint(vutil::kLogDebug, kTag, "send punch event message to log service failed\n");
    return kErrPipeOperation;
  }
  return std::nullopt;
}

std::optional<int32_t> NetworkPipeManager::SendFinishEvent(const std::string& key) {
  if (key.empty()) return kErrPipeNothingToUse;
  auto found = activities_.find(key);
  if (found == activities_.end()) return kErrPipeOperation;
  auto event = std::make_shared<vnet::statistics::EventFinish>();
  event->finishTime = vutil::steadyClockMs();
  std::optional<int32_t> result;
  if (activityLog_->SendEvent(found->second, std::move(event)) != 0) {
    vutil::logPrint(vutil::kLogDebug, kTag, "send finish event message to log service failed\n");
    result = kErrPipeOperation;
  }
  activities_.erase(found);
  return result;
}

void NetworkPipeManager::WriteNpmLog(const std::string& tag, const std::string& line) {
  vnet::statistics::DataParams params;
  params["time"] = npmLogTime();
  if (!line.empty()) params["event"] = line;
  vnet::statistics::trackEvent("NPM." + tag, "", params, sequence_.Next());
  vutil::logPrint(vutil::kLogDebug, kTag, "DataStatistics NPM.log: %s\n", line.c_str());
}

}  // namespace vnet::npm
