#include "net/p2p/stun/stun_client.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/clock.h"
#include "foundation/log.h"

namespace vnet::p2p {

namespace {
constexpr const char* kTag = "stun client";
}  // namespace

StunClient::StunClient(int mode) : mode_(mode), tries_(mode == 0 ? 9 : 7), interval_(mode == 0 ? 0 : 300) {}

StunClient::~StunClient() {
  if (pendingSocket_ >= 0) ::close(pendingSocket_);
  if (udp_) {
    udp_->ClearCallbacks(true);
    udp_->Close();
  }
}

std::shared_ptr<StunClient> makeStunClient(int mode) { return std::make_shared<StunClient>(mode); }

int StunClient::SetServer(const std::string& host, int port) {
  if (port < 0 || port > 65535) return kStunBadPort;
  host_ = host;
  port_ = port;
  return 0;
}

void StunClient::SetSocket(int fd) {
  if (pendingSocket_ >= 0 && pendingSocket_ != fd) ::close(pendingSocket_);
  pendingSocket_ = fd;
}

void StunClient::SetDataSignal(std::shared_ptr<vutil::threads::Semaphore> signal) {
  queue_.SetDataSignal(std::move(signal));
}

int64_t StunClient::GetNextTimeout() {
  // Due at once when the next step has work: a result to hand over, a send
  // to make, or a datagram to look at.
  if (status_ == kBuild || status_ == kSend || status_ == kDone || status_ == kError || queue_.Size() > 0) return 0;
  const int64_t last = lastSendMs_.load();
  if (last == kNone) return kNone;
  return std::max<int64_t>(0, last + interval_ - vutil::clock().SteadyMs());
}

void StunClient::UpdateSendInterval() {
  if (mode_ != 0) return;
  if (interval_ == 0) {
    interval_ = 100;
  } else if (interval_ < 1600) {
    interval_ *= 2;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "StunClient update send interval %d!", static_cast<int>(interval_));
}

void StunClient::CloseUdpClient(bool clearCallbacks) {
  if (udp_) {
    if (clearCallbacks) udp_->ClearCallbacks(true);
    udp_->SetReadTimeout(-1);
  } else {
    vutil::logPrint(vutil::kLogDebug, kTag, "udpClient is empty ");
  }
  status_ = kIdle;
  lastSendMs_ = kNone;
  if (mode_ == 0) interval_ = 0;
  queue_.Clear();
  current_.reset();
  droppedGarbled_ = false;
  errorPosted_ = false;
}

int StunClient::OpenUdpClient() {
  if (udp_) {
    udp_->ClearCallbacks(true);
    udp_->Close();
    udp_.reset();
  }
  udp_ = vnet::aio::UDPClient::Create(vnet::aio::makeSignalRunnerSpec());
  if (!udp_) return -7;
  CloseUdpClient(false);
  if (pendingSocket_ >= 0) {
    const int socket = pendingSocket_;
    pendingSocket_ = -1;
    if (udp_->AttachSocket(socket) != vutil::kOk) {
      ::close(socket);
      return -7;
    }
  }
  std::weak_ptr<StunClient> weak = weak_from_this();
  vnet::aio::UDPClient* udp = udp_.get();
  vnet::aio::InstanceCallbacks callbacks;
  callbacks.onError = [weak](int code) { OnError(weak, code); };
  callbacks.onData = [weak, udp](const char* data, int length) { return OnRecv(weak, udp, data, length); };
  udp_->SetCallbacks(callbacks);
  if (udp_->Connect(host_, port_) != vutil::kOk) return -7;
  return 0;
}

int StunClient::OnRecv(const std::weak_ptr<StunClient>& self, vnet::aio::UDPClient* udp, const char* data, int length) {
  auto client = self.lock();
  if (!client || length <= 0) return -1;
  auto msg = std::make_shared<RecvMsg>();
  msg->data.assign(data, static_cast<size_t>(length));
  {
    vnet::aio::RecursiveMutexLock lock(udp->Mutex());
    msg->peerHost = udp->lastPeerHost;
    msg->peerPort = udp->lastPeerPort;
  }
  client->queue_.Push(std::move(msg));
  return length;
}

void StunClient::OnError(const std::weak_ptr<StunClient>& self, int code) {
  auto client = self.lock();
  if (!client) return;
  vutil::logPrint(vutil::kLogWarning, kTag, "StunClient OnError, error code: %d", code);
  client->errorResult_ = kStunTransportError;
  client->errorPosted_ = true;
  auto msg = std::make_shared<RecvMsg>();
  msg->isError = 1;
  client->queue_.Push(std::move(msg));
}

int StunClient::Finish(int result) {
  count_ = 0;
  CloseUdpClient(true);
  return result;
}

int StunClient::GetMappedAddress(std::string& ip, int& port) {
  if (errorPosted_.load()) status_ = kError;
  switch (status_) {
    case kIdle:
      if (port_ <= 0 || host_.empty()) return kStunInProgress;
      if (OpenUdpClient() != 0) {
        vutil::logPrint(vutil::kLogWarning, kTag, "StunClient init error, retry!");
        return kStunInProgress;
      }
      udp_->SetRemote(host_, port_, false);
      status_ = kBuild;
      [[fallthrough]];
    case kBuild: {
      StunMessage request;
      requestLength_ = buildStunRequest(1, &request, request_, sizeof(request_));
      if (requestLength_ < 0) return Finish(kStunTransportError);
      transactionId_ = request.transactionId;
      status_ = kSend;
      [[fallthrough]];
    }
    case kSend:
      if (count_ < tries_) {
        const auto sent = udp_->Send(reinterpret_cast<const char*>(request_), requestLength_);
        if (sent.ok()) {
          status_ = kWait;
          lastSendMs_ = vutil::clock().SteadyMs();
        }
        UpdateSendInterval();
        ++count_;
        return kStunInProgress;
      }
      status_ = kDone;
      return kStunInProgress;
    case kWait: {
      std::shared_ptr<vutil::container::Message> taken;
      while (queue_.TryPopFront(&taken)) {
        auto msg = std::static_pointer_cast<RecvMsg>(taken);
        if (msg->isError != 0) {
          status_ = kError;
          return Finish(errorResult_.load());
        }
        // Only the server's answer to the outstanding request counts: a
        // forged or stale one would steer the address the peer punches to.
        const bool fromServer = msg->peerHost == host_ && msg->peerPort == port_;
        if (fromServer && msg->data.size() >= static_cast<size_t>(kStunHeaderSize) &&
            std::equal(transactionId_.begin(), transactionId_.end(),
                       reinterpret_cast<const uint8_t*>(msg->data.data()) + 4)) {
          // A datagram cut or garbled on the way carries the right id as
          // often as a whole one; the resend or the next answer may still
          // be good, so it is not the end of the exchange.
          if (!parseStunMessage(reinterpret_cast<const uint8_t*>(msg->data.data()), msg->data.size(), &answer_)) {
            droppedGarbled_ = true;
            continue;
          }
          current_ = msg;
          receivedLength_ = static_cast<int>(msg->data.size());
          status_ = kDone;
          return kStunInProgress;
        }
      }
      if (GetNextTimeout() == 0) {
        receivedLength_ = 0;
        status_ = kSend;
      }
      return kStunInProgress;
    }
    case kDone: {
      if (receivedLength_ <= 0 || !current_) {
        // Only answers that could not be read came back: the server did
        // answer, so this is not a silent server.
        if (droppedGarbled_) {
          vutil::logPrint(vutil::kLogWarning, kTag, "StunClient error! no answer could be read");
          return Finish(kErrStunNoMappedAddress);
        }
        vutil::logPrint(vutil::kLogWarning, kTag, "StunClient error! cannot recv response");
        return Finish(kStunNoAnswer);
      }
      const StunMessage& answer = answer_;
      uint32_t address = 0;
      uint16_t mappedPort = 0;
      if (answer.type != kStunBindingResponse || !stunMappedAddress(answer, &address, &mappedPort)) {
        vutil::logPrint(vutil::kLogWarning, kTag, "StunClient answer type 0x%04x has no mapped address", answer.type);
        receivedLength_ = 0;
        return Finish(kErrStunNoMappedAddress);
      }
      const in_addr addr{htonl(address)};
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &addr, text, sizeof(text));
      ip = text;
      port = mappedPort;
      vutil::logPrint(vutil::kLogInfo, kTag, "StunClient MappedIP : %s, MappedPort: %d", text, port);
      receivedLength_ = 0;
      return Finish(0);
    }
    case kError:
    default:
      return Finish(errorResult_.load() != 0 ? errorResult_.load() : kStunTransportError);
  }
}

int StunClient::DetachSocket() {
  CloseUdpClient(true);
  if (!udp_) return -6;
  const auto detached = udp_->DetachSocket();
  if (detached.ok()) return detached.value();
  return detached.error() == vutil::kErrNotConnected ? -5 : -6;
}

}  // namespace vnet::p2p
