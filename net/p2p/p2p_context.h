// P2PContext: the owner and scheduler of every P2P service, embedded in the
// pipe manager. Pipes ask it for a service of their connection kind; it
// makes the service with the protocol its Delegate (the Generator unless a
// test plugs in another) gives for the version code, keeps live services by
// id, steps them all once per Process and says how long the manager may
// sleep. Every change a pipe asks for later travels as a message through
// the context's own queue and is applied in Process.
//
// Threads: everything runs on the "pipeManager" thread (SetCondMutex and
// the first SetClientInfo while the manager is built); StopThread and the
// destructor may run where the manager is destroyed, once its thread ended.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "foundation/msg_queue.h"
#include "foundation/semaphore.h"
#include "foundation/sequence_generator.h"
#include "net/npm/p2p_context_interface.h"
#include "net/p2p/generator.h"
#include "net/p2p/nat/upnp_manager.h"
#include "net/p2p/p2p_service.h"

namespace vnet::p2p {

class P2PContext : public vnet::npm::P2PContextInterface {
 public:
  static constexpr int kMessagesPerPass = 20;

  enum MsgType : int32_t {
    kMsgConnection = 0,
    kMsgDestroy = 1,
    kMsgReuse = 2,
    kMsgUpdateTimeout = 3,
    kMsgUpdatePassword = 4,
    kMsgUpdateShare = 5,
    kMsgUpdateServiceType = 7,
    kMsgUpdateLifeTime = 8,
  };

  // An empty delegate means the Generator.
  explicit P2PContext(std::shared_ptr<Delegate> delegate = nullptr);
  ~P2PContext() override;
  P2PContext(const P2PContext&) = delete;
  P2PContext& operator=(const P2PContext&) = delete;

  // Refused with kErrP2PServerInfoIncomplete once anything is queued or
  // registered. queueLocking true: the new queue locks.
  std::optional<int32_t> SetCondMutex(std::shared_ptr<vutil::threads::Semaphore> semaphore, bool queueLocking) override;
  std::optional<int32_t> SetClientInfo(const vnet::npm::P2PClientInfo& clientInfo) override;
  void SetUserParams(const vnet::npm::NPMUserParams& params) override;
  std::optional<int32_t> Connect(const P2PParams& params, int32_t* serviceId) override;
  void DestroyService(int32_t serviceId) override;
  void ReuseService(int32_t serviceId, std::function<void()> reuse) override;
  void UpdatePassword(int32_t serviceId, const std::string& password) override;
  void UpdateTimeout(int32_t serviceId, int64_t readTimeoutMs) override;
  void UpdateLifeTime(int32_t serviceId) override;
  void UpdateServiceType(int32_t serviceId, const std::string& serviceType) override;
  void UpdateShare(int32_t serviceId, uint8_t sharer, const std::string& shareInfo,
                   const std::string& shareString) override;
  void Process() override;
  int64_t GetNextTimeout() override;
  void StopThread() override;

  UPnPManager& GetUPnPManager() { return upnp_; }
  size_t ActiveCount() const { return active_.size(); }
  size_t StoppingCount() const { return stopping_.size(); }
  // The live service of the id in either table, or null.
  std::shared_ptr<P2PService> FindService(int32_t serviceId) const;

 private:
  struct P2PMsg;

  void AddService(int32_t id, std::shared_ptr<P2PService> service);
  void Post(std::shared_ptr<P2PMsg> message);
  void HandleMsg(const P2PMsg& message);
  std::shared_ptr<P2PService> MakeService(int32_t kind, int32_t id, int32_t versionCode);

  vutil::container::SequenceGenerator ids_{0};
  std::shared_ptr<const vnet::npm::P2PClientInfo> clientInfo_;
  std::shared_ptr<const P2PServerInfo> serverInfo_;
  std::unordered_map<int32_t, std::shared_ptr<P2PService>> active_;
  std::unordered_map<int32_t, std::shared_ptr<P2PService>> stopping_;
  std::shared_ptr<vutil::threads::Semaphore> semaphore_;
  std::shared_ptr<vutil::container::MsgQueue> queue_;
  UPnPManager upnp_;
  std::shared_ptr<Delegate> delegate_;
};

}  // namespace vnet::p2p
