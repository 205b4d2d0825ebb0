// NetDeviceService: the owner of every device connection of the media side.
//
// Each client request reaches it as a numbered message (0 start, 1 stop,
// 2 play option, 3 pause, 4 resume, 5 resolution, 6 channels, 7 play time,
// 8 connect type, 9 life time). A message posted with runInline runs at once
// on the calling thread, which is then the media master thread; otherwise it
// waits in the service queue (64) for Step. The service finds or makes the
// business that serves the device (at most 256), steps every business once
// per master cycle, drops those that finished, and moves sessions between a
// relay and a P2P business of one device when a business asks.
//
// Threads: Step, NextWakeTime, IsIdle, the handlers and the switch
// operations run on the media master thread only, and they alone touch the
// business list. The posting operations may be called from any thread: they
// touch only the message numbers, the locked queue and the linker buffer's
// signals. SetWakeSemaphore is called once, right after the master thread
// started, before any post from another thread.
//
// Instance() is the process's service on the process pipe manager; a test
// makes its own with its own pipe manager.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/link_queue.h"
#include "foundation/message.h"
#include "foundation/result.h"
#include "foundation/semaphore.h"
#include "foundation/sequence_generator.h"
#include "media/transport/net_device_business.h"
#include "media/transport/session_info.h"
#include "media/transport/session_param.h"
#include "net/npm/pipe_manager.h"

namespace vmedia::transport {

enum ServiceMessageId : int32_t {
  kMsgStartSession = 0,
  kMsgStopSession = 1,
  kMsgChangePlayOption = 2,
  kMsgPause = 3,
  kMsgResume = 4,
  kMsgChangeResolution = 5,
  kMsgChangeChannel = 6,
  kMsgUpdatePlayTime = 7,
  kMsgSwitchConnectType = 8,
  kMsgUpdateLifeTime = 9,
};

inline constexpr int kServiceQueueCapacity = 64;
inline constexpr size_t kMaxBusinesses = 256;
// How long the master thread may sleep while a start waits for a busy
// business, so that it retries without spinning.
inline constexpr int64_t kWaitingStartRetryMs = 20;

class NetDeviceService {
 public:
  using BusinessFactory = std::function<std::shared_ptr<NetDeviceBusiness>(
      vnet::npm::PipeManager* pipeManager, const SessionParam& param, uint32_t businessId)>;

  // Businesses are made by factory (the real business with dataHandlers as
  // its framing when factory is empty).
  explicit NetDeviceService(vnet::npm::PipeManager* pipeManager, DataHandlerFactory dataHandlers = {},
                            BusinessFactory factory = {});
  ~NetDeviceService();
  NetDeviceService(const NetDeviceService&) = delete;
  NetDeviceService& operator=(const NetDeviceService&) = delete;

  static NetDeviceService& Instance();

  void SetClientInfo(const std::string& clientModel, const std::string& clientId);
  void SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore);

  // Value: the message's sequence number; error -1 when the queue is full.
  vutil::Result<int32_t> PostStartSession(const SessionParam& param, std::weak_ptr<SessionLinker> linker,
                                          bool runInline);
  // 0, or -1 when the queue is full.
  int PostStopSession(const SessionKey& key, int32_t flag, bool runInline);
  int PostChangePlayOption(const SessionKey& key, const PlayOptions& options, bool runInline);
  int PostPause(const SessionKey& key, bool runInline);
  int PostResume(const SessionKey& key, bool runInline);
  int PostChangeResolution(const SessionKey& key, int32_t resolution, bool runInline);
  int PostChangeChannel(const SessionKey& key, const std::vector<int32_t>& add, const std::vector<int32_t>& remove,
                        bool runInline);
  int PostUpdatePlayTime(const SessionKey& key, int64_t playTime, bool runInline);
  int PostSwitchConnectType(const SessionKey& key, bool runInline);
  int PostUpdateLifeTime(const SessionKey& key, bool runInline);

  // One cycle: at most one queued message, then every business once. -1
  // when the message had no callable (the businesses then wait a cycle).
  int32_t Step();
  int64_t NextWakeTime();
  bool IsIdle();

  std::shared_ptr<NetDeviceBusiness> GetOrCreateBusiness(const SessionParam& param, bool& mustWait,
                                                         int32_t& sessionSlot, bool exclusive);
  int32_t SwitchSessionToRelay(const std::shared_ptr<NetDeviceBusiness>& p2pBusiness,
                               const std::shared_ptr<NetDeviceSession>& session);
  void SwitchSessionToP2P(const std::shared_ptr<NetDeviceBusiness>& relayBusiness);
  void SwitchAllSessionsToRelay(const std::shared_ptr<NetDeviceBusiness>& p2pBusiness);

  // Master thread: the businesses in order (for tests and diagnostics).
  const std::vector<std::shared_ptr<NetDeviceBusiness>>& businesses() const { return businesses_; }

 private:
  using MessagePtr = std::shared_ptr<vutil::container::CallbackMessage>;

  int Post(int32_t id, std::function<void(const MessagePtr&)> handler, bool runInline);
  std::shared_ptr<vutil::threads::Semaphore> ActiveSemaphore() const;
  void HandleStart(const MessagePtr& message, const SessionParam& param, const std::weak_ptr<SessionLinker>& linker);
  std::shared_ptr<NetDeviceBusiness> FindBusiness(uint32_t businessId) const;
  void HandleSwitchConnectType(const SessionKey& key);

  std::string clientModel_;
  std::string clientId_;
  vutil::container::SequenceGenerator msgSeq_{0};
  vutil::container::SequenceGenerator businessIds_{0};
  std::shared_ptr<vutil::threads::Semaphore> wakeSemaphore_;
  std::shared_ptr<vutil::threads::Semaphore> ownSemaphore_;
  vutil::container::LinkQueue<MessagePtr> queue_{kServiceQueueCapacity, true};
  std::vector<std::shared_ptr<NetDeviceBusiness>> businesses_;
  // Start messages re-queued because their business was busy; while only
  // they wait, the master thread sleeps kWaitingStartRetryMs between tries.
  std::unordered_set<const vutil::container::Message*> waitingStarts_;
  vnet::npm::PipeManager* pipeManager_;
  DataHandlerFactory dataHandlers_;
  BusinessFactory factory_;
};

}  // namespace vmedia::transport
