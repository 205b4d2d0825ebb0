// NetDeviceBusiness: serves one device for the network-device service: up to
// eight sessions over one pipe from the pipe manager, the stream framing on
// that pipe and, for devices whose stream version code is 3 or 4, the JSON
// command codec.
//
// Everything happens on the media master thread inside Step, which the
// service calls once per cycle. The pipe manager's callbacks run on its own
// thread and only queue a task (the queue has its own lock); received bytes
// and queued tasks wake the master thread through the wake semaphore.
//
// Ownership: always held by a shared_ptr (the service's list); the pipe
// callbacks hold it weakly. The pipe manager is not owned and outlives it.
//
// The operations the service calls are virtual so that a test can stand in
// for a business behind a real service.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/link_queue.h"
#include "foundation/semaphore.h"
#include "media/transport/device_messages.h"
#include "media/transport/net_device_cmd_handler.h"
#include "media/transport/net_device_data_handler.h"
#include "media/transport/net_device_session.h"
#include "media/transport/session_info.h"
#include "media/transport/session_param.h"
#include "net/npm/pipe_manager.h"
#include "net/npm/pipe_result.h"

namespace vmedia::transport {

inline constexpr int kMaxSessionsPerBusiness = 8;

// One pipe event waiting for the next step.
struct BusinessTask {
  std::function<void(const std::shared_ptr<BusinessTask>&)> callback;
};

class NetDeviceBusiness : public NetDeviceDataHandler::StatusListener,
                          public NetDeviceSession::Delegate,
                          public NetDeviceCmdHandler::Delegate,
                          public std::enable_shared_from_this<NetDeviceBusiness> {
 public:
  // A copy of the last pipe result of one kind, with whether one arrived.
  struct PipeRecord {
    bool valid = false;
    vnet::npm::PipeResult result;
  };

  NetDeviceBusiness(vnet::npm::PipeManager* pipeManager, const SessionParam& param, uint32_t businessId,
                    DataHandlerFactory dataHandlers = {});
  ~NetDeviceBusiness() override;
  NetDeviceBusiness(const NetDeviceBusiness&) = delete;
  NetDeviceBusiness& operator=(const NetDeviceBusiness&) = delete;

  virtual void SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore);
  virtual void SetClientInfo(const std::string& clientModel, const std::string& clientId);

  // Below 0: finished (the service drops it); 1 or 2: move sessions to P2P
  // or to relay; else 0.
  virtual int32_t Step();
  // Milliseconds until the oldest command's answer is due; 2147483647
  // without one.
  virtual int64_t NextWakeTime();
  virtual bool IsIdle();
  // 0 (slot written when an existing session is shared), -1 not this
  // device or kind, -3 busy for now (retry later), -4 no free slot.
  virtual int32_t CanReuse(const SessionParam& param, int32_t& sessionSlot);

  // 0, or -1 when no slot is free or the pipe could not be requested (the
  // linker then has its finish code). Mode 0 normal, 1 and 2 copies of a
  // moving session.
  virtual int32_t StartSession(const SessionParam& param, std::weak_ptr<SessionLinker> linker, int32_t sessionSlot,
                               std::shared_ptr<NetDeviceSession> partner, int32_t mode);
  virtual void StopSession(int32_t index, int64_t linkerId, int32_t flag);
  virtual void ChangePlayOption(int32_t index, int64_t linkerId, const PlayOptions& options);
  virtual void Pause(int32_t index, int64_t linkerId);
  virtual void Resume(int32_t index, int64_t linkerId);
  virtual void ChangeResolution(int32_t index, int64_t linkerId, int32_t resolution);
  virtual void ChangeChannel(int32_t index, int64_t linkerId, const std::vector<int32_t>& add,
                             const std::vector<int32_t>& remove);
  virtual void UpdatePlayTime(int32_t index, int64_t linkerId, int64_t playTime);
  virtual void UpdateLifeTime(int32_t index, int64_t linkerId);
  // The session drops received data until the answer to the last request
  // sent arrives.
  void UpdateWaitCmdSeq(int32_t index, int64_t linkerId);

  // Relay and P2P moves, driven by the service.
  // On the relay business of a move back: 0 when it can take the sessions.
  virtual int32_t PrepareRelaySwitch(int32_t pipeId);
  // On the P2P business, for each session moved back (result negative: the
  // move failed and the session ends); -1 for a slot that does not exist.
  virtual int32_t FinishSessionSwitch(int32_t index, int32_t result);
  // On the business that takes over a relay business's P2P pipe, built at
  // builtAtMs (steady clock): 0, or -1 when this business cannot use it.
  virtual int32_t AdoptP2PPipe(const vnet::npm::PipeResult& result, int64_t builtAtMs);
  virtual bool IsRelayPeerOf(const NetDeviceBusiness& other) const;
  // Tells every linker of the session in slot index (or only linkerId) the
  // key it now reaches the session by.
  void UpdateSessionId(int32_t index, int64_t linkerId);

  // The move under way, as the sessions' clients hear of it (kind 6).
  struct SwitchReport {
    int32_t kind = 0;  // 1 relay to P2P, 2 P2P to relay, 0 none
    int32_t result = 0;
    int64_t startTime = 0;
    int64_t endTime = -1;
  };
  const SwitchReport& switchReport() const { return switchReport_; }
  int64_t p2pBuiltAt() const { return p2pBuiltAt_; }
  int32_t switchPipeId() const { return switchPipeId_; }

  uint32_t businessId() const { return businessId_; }
  int32_t connectType() const { return connectType_; }
  int32_t versionCode() const { return versionCode_; }
  int32_t pipeId() const { return pipeId_; }
  int32_t playType() const { return playType_; }
  int32_t exitCode() const { return exitCode_; }
  // Why the business's sessions end or move (kErrMovedToRelay once its P2P pipe broke).
  int32_t finishReason() const { return finishReason_; }
  int32_t tryType() const { return tryType_; }
  int32_t restartsLeft() const { return restartsLeft_; }
  int32_t restartCount() const { return restartCount_; }
  bool noVipRetry() const { return noVipRetry_; }
  const std::string& rtspUrl() const { return rtspUrl_; }
  const std::string& rtspSessionId() const { return rtspSessionId_; }
  // 0 parsed; -1 for an empty URL or one without a path or a ".".
  int32_t ParseRtspUrl(const std::string& url);
  // The user and password of "rtsp://user:pass@host..." into every
  // session's device record; -1 for user information without ":".
  int32_t ApplyUrlCredentials(const std::string& url);
  const std::string& deviceKey() const;
  PipeRecord p2pPipe() const { return p2pPipe_; }
  std::vector<std::shared_ptr<NetDeviceSession>> Sessions() const { return sessions_; }

  std::shared_ptr<NetDeviceSession> FirstActiveSession() const;
  std::shared_ptr<NetDeviceSession> SessionAt(int32_t index) const;
  std::shared_ptr<NetDeviceSession> AllocateSession();
  bool HasFreeSlot() const;
  bool HasActiveSession() const;
  bool IsPrivateMediaServer() const { return connectType_ == 16 && serverType_ == "mediaServer"; }

  void SetExitCode(int32_t code, int line);
  void CheckEnd();
  // To every session for a negative key, else to the one whose device
  // session id (or, byIndex, slot index) is key.
  void BroadcastSessionInfo(int32_t key, const std::shared_ptr<const SessionInfo>& info, bool byIndex,
                            int64_t linkerId);
  void FinishSession(NetDeviceSession& session, int64_t linkerId, int32_t code);
  // The start result (kind 1, or 2 for a moved session) to the linker of
  // the session in slot index; a linker that is gone stops the session with
  // flag 1 instead.
  void ReportSessionId(int32_t index, const std::weak_ptr<SessionLinker>& linker, int32_t kind);
  int32_t UnlinkSession(int32_t index, int64_t linkerId, bool keep);

  // NetDeviceDataHandler::StatusListener: the framing's reports, all from
  // inside ProcessRecv on the master thread. Session ids are the device's;
  // a talk or audio-stream business addresses its one fixed session.
  void GetClientIdentity(std::string& clientModel, std::string& clientId) override;
  // A command text the framing took out of the stream: the codec's result
  // mapped to 2 (a stop answer), -1 (malformed) or 0.
  int OnCommandData(int32_t sessionId, const std::string& text) override;
  // Stream bytes: the bytes taken, or -2 while the linkers are full (the
  // framing keeps them). Bytes for no session are taken and dropped.
  vutil::Result<int32_t> OnSessionData(int32_t sessionId, const uint8_t* data, int32_t length,
                                       int32_t reserve) override;
  // The same through the framing's parser: its body reader's result, so
  // -2 while the linkers are full.
  int OnSessionParserData(int32_t sessionId, NetDeviceDataParser& parser) override;
  // In-band records the framing made; noCallback skips data callbacks.
  int SendToSession(int32_t sessionId, const uint8_t* data, int32_t length, bool noCallback) override;
  // The device's data sequence: acknowledged at half the window.
  void OnDataSequence(int32_t sessionId, int64_t sequence) override;
  void OnDataWindowSize(int32_t sessionId, int32_t window) override;
  void OnContentType(int32_t sessionId, const std::string& contentType) override;
  void OnHandshakeDone() override;
  // A framing failure for one device session (-1: all of them): the
  // sessions it names finish with code, a P2P device hears the stop first.
  void OnError(int32_t sessionId, int32_t code) override;
  // The device ended the whole stream.
  void OnAllFinished() override;
  // The new pipe of a relay-to-P2P move holds enough bytes: the move ends.
  void OnEnoughData() override;
  // The device's credentials and the key exchange its pipe announced; an out
  // text stays as it is when its source is missing.
  void GetStreamCredentials(std::string& user, std::string& password, std::string& keyExchange) override;
  // The device session id of the channel that uses this interleaved frame
  // id, or -1.
  int32_t SessionIdByInterleaved(int32_t interleavedId) override;
  // NetDeviceSession::Delegate
  void SetLongRecvTimeout(bool notRealTime) override;
  // NetDeviceCmdHandler::Delegate
  vutil::Result<int32_t> SendRequest(const CmdRequestInfo& info, const std::string& text) override;
  int OnMessage(const CmdRequestInfo& info, int32_t deviceSessionId, const Json& params) override;
  uint32_t SlotGeneration(int32_t sessionIndex) override;

  // Pipe-manager thread: each queues its record for the next step.
  void OnPipeBroken(const vnet::npm::PipeBrokenInfo& info);
  void OnPipeBuildCompleted(const vnet::npm::PipeResult& result);
  void OnPipeGetAdditionalInfos(const vnet::npm::PipeAdditionalInfos& infos);

 protected:
  // For stand-ins that serve no device.
  explicit NetDeviceBusiness(uint32_t businessId);

 private:
  bool PushTask(std::function<void()> action, const char* what);
  void DrainTasks();
  // A slot's type changes only when it gets new parameters; idleness asks
  // the slots only while one of them sends.
  void CountSendingSlots();
  // A sending session's bytes from its first linker's buffer to the device,
  // a part at a time, as far as the device's window allows.
  void PumpSend(NetDeviceSession& session);
  void ReleasePipeOnExit();
  int32_t RequestPipe(NetDeviceSession& session);
  void InstallPipeCallbacks(vnet::npm::PipeRequestCallbacks& callbacks);
  void HandlePipeResult(const vnet::npm::PipeResult& result);
  void HandlePipeBuildFailure(const vnet::npm::PipeResult& result);
  void HandlePipeBroken(const vnet::npm::PipeBrokenInfo& info);
  // Every active session finishes with code; the business then closes.
  void FailAllSessions(int32_t code);
  void AdoptPipe(const vnet::npm::PipeResult& result);
  void CreateDataHandler();
  int32_t SendStartCommand(NetDeviceSession& session);
  void SetRecvTimeout(int64_t ms);
  // The per-session part of Step: 1 or 2 asks the service for a move, -2
  // ends the business, 0 otherwise.
  int32_t SwitchStep(NetDeviceSession& session);
  // A background P2P try when the session's settings make one due.
  void TryP2P(NetDeviceSession& session);
  // A P2P pipe arrived on a relay business.
  void HandleP2PResultOnRelay(const vnet::npm::PipeResult& result);
  void StartSwitchP2P();
  // When a move made before any relay pipe arrived has fallen through,
  // asks for a relay pipe of its own (see pipeHandedOver_).
  void CheckHandedOverPipe();
  void InitSecondConnection(const vnet::npm::PipeResult& result);
  // The P2P pipe broke on a business serving moved sessions: back to relay.
  bool SwitchBackToRelay();
  // The start answer of a relay session's copy: code 0 started, else the
  // move failed and the relay session waits to try again.
  void NoteCopyStarted(NetDeviceSession& session, int32_t code);
  // Tells the device an upload is over: the stop request, or for most kinds
  // a stream_finish with reason interrupt.
  void StopDeviceUpload(NetDeviceSession& session);
  void ReportSwitch();
  void ReportSwitchResult(int32_t result, int line);
  void StopUpload(NetDeviceSession& session, int64_t linkerId, bool immediate);
  // True when there is an active session and every active one is paused.
  bool AllSessionsPaused() const;
  // A master session's copy on the P2P business is stopped with flag: the
  // move is given up for a stop or for a resolution change.
  void StopMastersCopy(NetDeviceSession& session, int32_t flag, bool forResolution);
  std::shared_ptr<NetDeviceSession> SessionById(int32_t sessionId) const;
  // What any session data does before it is delivered: the restart budget
  // renewed, first data and a restored connection reported. The session
  // the id names, or none.
  std::shared_ptr<NetDeviceSession> NoteSessionData(int32_t sessionId);
  // Master thread: every pipe event queued, those that did not fit first.
  bool IgnoreBuildFailure(const vnet::npm::PipeResult& result);
  bool RetryOrFallBack();
  bool RestartPipe();
  void HandleAdditionalInfos(const vnet::npm::PipeAdditionalInfos& infos);
  void HandlePrivateDetect(const vnet::npm::PipeAdditionalInfos& infos);
  void ReportConnectStatistics(int32_t key, bool byIndex);
  void SetConnectReport(int32_t kind, const ConnectionReport& report, int32_t result);
  void CloseConnectReport(int32_t kind, int32_t result);
  int HandleCommandResponse(const CmdRequestInfo& info, const Json& params);
  void HandleStartResponse(NetDeviceSession& session, const Json& params);
  void HandleStopResponse(NetDeviceSession& session, const Json& params);
  void HandleResolutionResponse(NetDeviceSession& session, const Json& params);
  void HandlePlayResponse(NetDeviceSession& session, const Json& params);
  // The answers to channel changes and to the connect request.
  int HandleOtherResponse(uint32_t kind, NetDeviceSession& session, const Json& params);
  // A refused answer: the session finishes with code (the business closes
  // when it was the last).
  void FailSession(NetDeviceSession& session, int32_t code);
  bool ApplyStartResponse(NetDeviceSession& session, const Json& params);
  int HandleNotification(const NotificationInfo& info, int32_t deviceSessionId, const Json& params);
  // Asks the framing for the in-band records that mark where the device
  // session's stream (re)starts.
  void SendStreamMarker(int32_t deviceSessionId);
  // The same control list to the framing for one device session: one entry
  // per channel of kind 2, sub-kind 2, with its status value.
  void SendChannelStatus(int32_t deviceSessionId, const NotificationInfo& info, bool allNormal);
  // True while the linkers of some session can take more bytes.
  bool SomeLinkerHasRoom() const;
  // True while a step hands the pipe's bytes to the framing: some session
  // plays, or the business is ending.
  bool ReadsPipe() const;
  // True when the pipe's thread wrote bytes that no step has offered the
  // framing yet. Its post may have come while this thread was stepping,
  // and a post that finds nobody waiting is not remembered: the master must
  // not sleep over them.
  bool HasUnofferedBytes() const;

  // What every master cycle reads, together.
  int32_t exitCode_ = 0;
  bool ending_ = false;
  std::vector<std::shared_ptr<NetDeviceSession>> sessions_;
  std::unique_ptr<NetDeviceDataHandler> dataHandler_;
  std::unique_ptr<NetDeviceCmdHandler> cmdHandler_;
  int32_t sendingSlots_ = 0;

  std::shared_ptr<vutil::threads::Semaphore> wakeSemaphore_;
  std::string clientModel_;
  std::string clientId_;
  std::string argsKey_;
  std::string devKey_;
  uint32_t businessId_;
  int32_t playType_ = 0;
  int32_t tryType_ = 0;
  int32_t connectType_ = 0;
  int32_t versionCode_ = 0;
  std::string serverType_;
  int32_t finishReason_ = 0;
  bool pipePending_ = true;
  int64_t recvTimeoutMs_ = 10000;
  int32_t pipeId_ = -1;
  PipeRecord relayPipe_;
  PipeRecord p2pPipe_;
  vnet::npm::PipeManager* pipeManager_ = nullptr;
  DataHandlerFactory dataHandlers_;
  vutil::container::LinkQueue<std::shared_ptr<BusinessTask>> tasks_{64, true};
  // Pipe events that found tasks_ full: never dropped, run before the queue.
  std::mutex overflowMutex_;
  std::vector<std::shared_ptr<BusinessTask>> overflow_;
  std::atomic<bool> overflowed_{false};
  std::shared_ptr<vutil::container::SystemBuffer> recvBuffer_;
  std::shared_ptr<vutil::container::SystemBuffer> sendBuffer_;
  // Written() of recvBuffer_ and nextRecvBuffer_ when a step last offered
  // their bytes to the framing.
  int64_t recvOffered_ = 0;
  int64_t nextRecvOffered_ = 0;
  int32_t restartBudget_ = 3;
  int32_t restartsLeft_ = 3;
  int32_t restartCount_ = 0;
  bool reconnectPending_ = false;
  bool noVipRetry_ = false;
  bool pausedWhenBroken_ = false;
  bool keyExchangeSeen_ = false;
  int32_t connectState_ = 0;  // MULTITRANS handshake: 0 none, 1 under way, 2 done
  int64_t p2pBuiltAt_ = 0;
  // Steady-clock ms of the last P2P try (first: the relay pipe's adoption).
  int64_t lastP2PTry_ = -1;
  int32_t switchPipeId_ = -1;
  // This business's own pipe went to a P2P business for a move: it is no
  // longer this business's to close, only its relay part is.
  bool pipeHandedOver_ = false;
  SwitchReport switchReport_;
  // The HTTP device's second connection while it fills up.
  std::unique_ptr<NetDeviceDataHandler> nextDataHandler_;
  std::shared_ptr<vutil::container::SystemBuffer> nextRecvBuffer_;
  std::shared_ptr<vutil::container::SystemBuffer> nextSendBuffer_;
  std::string rtspUrl_;
  std::string rtspSessionId_;
  vnet::npm::PipeAdditionalInfos relayInfos_;
  vnet::npm::PipeAdditionalInfos p2pInfos_;
  std::vector<int32_t> removedChannels_;
};

// What a stream_finish reason hands the sessions it ends; 15 and unknown
// reasons count as an interrupt.
int32_t streamFinishCode(int32_t reason);

// The device key a request names: the device record's identifier unless it
// is empty or "0", then the stream record's key.
std::string requestDeviceKey(const SessionParam& param);

}  // namespace vmedia::transport
