// TcpForwarder: a listener that hands every connection it accepts on to a
// fixed TCP port of the host's loopback, bytes both ways, for a client
// inside a network namespace (the NAT lab's app end) whose far side (the
// simulated TLS relay, say) listens on the host. The listening socket is
// made inside the namespace and keeps it for life; every outgoing socket
// is made on the forwarder's own threads, which stay in the namespace the
// test process started in.
//
// An end that closes (or fails) closes the other, as a direct connection
// would; the destructor ends every connection and joins every thread, so a
// test's descriptor and thread counts are back once it is gone.
//
// Threads: one owner; one thread accepts, one more per connection.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zeltest {

class NetnsChain;

class TcpForwarder {
 public:
  // Listens on 127.0.0.1 (port chosen by the system) inside namespace
  // `index` of chain (the caller's own namespace when chain is null) and
  // forwards to 127.0.0.1:targetPort of this process's namespace. nullptr
  // when no listener could be made.
  static std::unique_ptr<TcpForwarder> Start(NetnsChain* chain, int index, int targetPort);
  ~TcpForwarder();
  TcpForwarder(const TcpForwarder&) = delete;
  TcpForwarder& operator=(const TcpForwarder&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }

 private:
  TcpForwarder(int listener, int port, int targetPort);
  void Accept();
  void Pump(int inside, int outside);

  const int listener_;
  const int port_;
  const int targetPort_;
  const int wake_;  // an eventfd: readable once the forwarder stops
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> pumps_;
  std::vector<int> open_;  // the pumps' descriptors not yet closed
};

}  // namespace zeltest
