// QUICManager: the process-wide registry of QUIC transport contexts
// (quic_context.h) and the socket work of QUICClient (quic_client.h).
//
// Threads: Connect and Send run on the caller's thread under the client's
// instance mutex; the socket event (readable, or 10 ms passed), the read
// timer and the re-read timer run on the client's runner thread and take the
// instance mutex for their whole length, so that a returned Close is never
// followed by a callback.
#pragma once

#include <memory>
#include <string>

#include "foundation/result.h"
#include "net/aio/manager.h"
#include "net/aio/quic_context.h"

namespace vnet::aio {

class QUICClient;

class QUICManager : public Manager {
 public:
  static QUICManager& Instance();

  std::shared_ptr<QUICContext> FindQuicContext(const vnet::aio::Instance* instance);
  int Connect(QUICClient& client, const std::string& host, int port, int localPort);
  int CreateSocket(QUICContext& context, int localPort);
  vutil::Result<int> Send(QUICClient& client, const char* data, int length);
  // Hands the stream's bytes to the user (runner thread); received is what
  // the socket run read (1: a keepalive).
  void Deliver(QUICClient& client, QUICContext& context, int received);
  int ScheduleReRead(QUICClient& client, QUICContext& context);
  int ArmReadTimer(QUICClient& client, bool callerHoldsInstanceMutex);

 private:
  QUICManager() = default;
};

}  // namespace vnet::aio
