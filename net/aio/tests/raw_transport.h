// A minimal stream transport over the frame, for the frame's own tests: a
// plain TCP socket with one read event on its runner. It connects with a
// blocking connect (loopback only), reports onConnected from the runner,
// keeps what the user leaves unconsumed, and reports end of stream with
// -600111.
#pragma once

#include <event2/event.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "foundation/result_codes.h"
#include "net/aio/transport.h"

namespace vnet::aio::test {

// One registry for every RawClient in the process. Event callbacks carry only an address and find
// their context through it.
class RawManager : public Manager {
 public:
  static RawManager& Instance() {
    static RawManager manager;
    return manager;
  }
};

struct RawContext : InstanceContext {
  event* readEvent = nullptr;
  // OnReadable appends at the end and erases from the front, so the oldest unconsumed byte is
  // always first.
  std::string input;  // received, not yet consumed

  ~RawContext() override { FreeEventFinalized(readEvent); }

  // Copies without removing: with 10 bytes held and a length of 4, it returns 4 and input still
  // holds 10. OnReadable erases later, once it knows how much was consumed.
  vutil::Result<int> OnRead(char* buffer, int length) override {
    int n = static_cast<int>(input.size()) < length ? static_cast<int>(input.size()) : length;
    input.copy(buffer, static_cast<size_t>(n));
    return vutil::Result<int>::Ok(n);
  }
  void Stop(bool block) override {
    InstanceContext::Stop(block);
    // The blocking form waits for a callback that is running on another thread; the other returns
    // at once, and such a callback may still be running.
    if (readEvent != nullptr) block ? event_del_block(readEvent) : event_del_noblock(readEvent);
  }
  void Release() override {
    InstanceContext::Release();
    if (readEvent != nullptr) {
      event_free(readEvent);
      // Cleared so that neither a later Stop nor the destructor touches the freed event.
      readEvent = nullptr;
    }
  }
};

class RawClient : public Client {
 public:
  static std::shared_ptr<RawClient> Create(const RunnerSpec& runnerSpec = makeSignalRunnerSpec()) {
    // The constructor is private, so std::make_shared cannot be used here. Registration needs the
    // finished shared_ptr, which is why it happens in this factory and not in the constructor.
    auto client = std::shared_ptr<RawClient>(new RawClient());
    RawManager::Instance().Register(client, std::make_shared<RawContext>(), runnerSpec);
    return client;
  }
  ~RawClient() override { RawManager::Instance().Unregister(this); }

  std::shared_ptr<RawContext> Context() {
    return std::static_pointer_cast<RawContext>(RawManager::Instance().FindContext(this));
  }

  // The context and its runner are checked before the socket is made, so those early returns leave
  // nothing to clean up.
  int Connect(const std::string& ip, int p) override {
    RecursiveMutexLock lock(mutex_);
    auto context = Context();
    if (!context) return vutil::kErrNoContext;
    auto base = context->RunnerBase();
    if (!base.ok()) return base.error();
    host = ip;
    port = p;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    Manager::MakeSockAddr(2, ip, p, &address, &length);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      ::close(fd);
      return vutil::kErrConnectFailed;
    }
    // Switched only after the blocking connect has given its result; from here on a recv on the
    // runner cannot stall the loop.
    setNonBlocking(fd, 1);
    context->socket = fd;
    // EV_PERSIST keeps the event armed after each callback; without it only the first arrival
    // would be read.
    context->readEvent = event_new(base.value(), fd, EV_READ | EV_PERSIST, &RawClient::OnReadable, this);
    event_add(context->readEvent, nullptr);
    context->state = ContextState::kOpen;
    // With no timeout given, the one-shot event is due at once, but it runs from the event loop.
    // The connected report therefore does not come from inside this call, and the state is already
    // kOpen when it does.
    event_base_once(base.value(), -1, EV_TIMEOUT, &RawClient::OnOpen, this, nullptr);
    return vutil::kOk;
  }

  // May take fewer bytes than asked; the count returned tells the caller where to go on.
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
  // the process.
  vutil::Result<int> Send(const char* data, int length) override {
    RecursiveMutexLock lock(mutex_);
    auto context = Context();
    if (!context || context->socket < 0) return vutil::Result<int>::Error(vutil::kErrNotConnected);
    ssize_t n = ::send(context->socket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n < 0) return vutil::Result<int>::Error(vutil::kErrSendFailed);
    auto base = context->RunnerBase();
    if (base.ok()) event_base_once(base.value(), -1, EV_TIMEOUT, &RawClient::OnSent, this, nullptr);
    return vutil::Result<int>::Ok(static_cast<int>(n));
  }

  int Close() override {
    RecursiveMutexLock lock(mutex_);
    return RawManager::Instance().Unregister(this);
  }
  int SetRemainedReadTiming(int64_t) override { return vutil::kErrNoNetworkRunner; }
  int SetReadHighWatermark(int) override { return vutil::kErrNoNetworkRunner; }

 private:
  RawClient() = default;

  // The event argument is the instance's address, looked up again in the
  // registry, as the transports do: a released instance is never called.
  static std::shared_ptr<RawClient> Find(void* arg, std::shared_ptr<RawContext>* context) {
    // The returned shared_ptr keeps the client alive for the length of the callback. Callers must
    // test it before using the context, which can be set even when the instance can no longer be
    // locked.
    auto found = RawManager::Instance().FindContext(static_cast<Instance*>(arg));
    if (!found) return nullptr;
    *context = std::static_pointer_cast<RawContext>(found);
    return std::static_pointer_cast<RawClient>(found->LockInstance());
  }
  static void OnOpen(evutil_socket_t, short, void* arg) {
    std::shared_ptr<RawContext> context;
    if (auto self = Find(arg, &context)) self->OnConnected();
  }
  static void OnSent(evutil_socket_t, short, void* arg) {
    std::shared_ptr<RawContext> context;
    if (auto self = Find(arg, &context)) self->OnWritable();
  }
  static void OnReadable(evutil_socket_t fd, short, void* arg) {
    std::shared_ptr<RawContext> context;
    auto self = Find(arg, &context);
    if (!self) return;
    char chunk[65536];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n == 0) {
      // A socket at end of stream stays readable, so the persistent event would fire again and
      // again if it were left armed.
      event_del(context->readEvent);
      self->ReportError(vutil::kErrConnectionClosed, true);
      return;
    }
    // Covers a wakeup with nothing to read (EAGAIN); the event stays armed for the next arrival.
    if (n < 0) return;
    context->input.append(chunk, static_cast<size_t>(n));
    // Offers the whole backlog, not just this chunk: with 100 bytes left over and 50 new ones, 150
    // are offered, and if 120 are consumed the last 30 stay for the next arrival.
    auto consumed = self->ReadOnce(*context, static_cast<int>(context->input.size()));
    if (!consumed.ok()) {
      self->ReportError(consumed.error(), true);
      return;
    }
    context->input.erase(0, static_cast<size_t>(consumed.value()));
  }
};

}  // namespace vnet::aio::test
