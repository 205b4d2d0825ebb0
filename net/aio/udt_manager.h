// UDTManager: the process-wide registry of UDT transport contexts
// (udt_context.h) and the socket work of UDTClient (udt_client.h). The
// first UDT client starts the UDT library (StartLibrary), whose own
// threads are named kUdtThreadName; the manager's destruction at exit ends
// it.
//
// Threads: Connect, Send and the socket operations run on the caller's
// thread (the client holds its instance mutex); the poll and the timers run
// on the client's runner thread and hold the instance mutex for their whole
// length, so that a returned Close is never followed by a callback.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/result.h"
#include "net/aio/manager.h"
#include "net/aio/udt_context.h"
#include "net/aio/udt_options.h"

namespace vnet::aio {

class UDTClient;

// The name UDT's collector thread carries.
inline constexpr const char* kUdtThreadName = "AIO-udt";

class UDTManager : public Manager {
 public:
  static UDTManager& Instance();
  ~UDTManager() override;

  // Starts the UDT library once; UDTClient::Create calls it. Any thread.
  void StartLibrary();

  std::shared_ptr<UDTContext> FindUdtContext(const vnet::aio::Instance* instance);

  // Sets up UDT over a UDP socket and starts the rendezvous connect to
  // host:port. socket below 0: the context's socket, or a new one bound to
  // localPort.
  int Connect(UDTClient& client, const std::string& host, int port, int socket, const UdtOptions& options,
              int localPort);
  // The context's socket when it has one, else a new non-blocking IPv4 UDP
  // socket bound to localPort with 524288-byte buffers.
  int CreateSocket(UDTContext& context, int localPort);
  // Applies options to context.udtSocket; kErrUdtOptions when one of the
  // connection options could not be set (buffer sizes are best effort).
  int ApplyOptions(UDTContext& context, const UdtOptions& options);
  vutil::Result<int> Send(UDTClient& client, const char* data, int length);
  // (Re)starts the read timer with the client's readTimeoutMs, or takes it
  // out of the loop when that is below 1. Runner thread.
  int ArmReadTimer(UDTClient& client);

  // ---- tests only ----
  // The next UDT receive of any client fails with this UDT error code
  // (0: none), as a failing UDT would.
  void SetReceiveFaultForTesting(int udtErrorCode) { receiveFault_.store(udtErrorCode); }
  int TakeReceiveFault() { return receiveFault_.exchange(0); }

 private:
  UDTManager();
  std::atomic<int> receiveFault_{0};
  std::once_flag libraryOnce_;
  std::atomic<bool> libraryStarted_{false};
};

}  // namespace vnet::aio
