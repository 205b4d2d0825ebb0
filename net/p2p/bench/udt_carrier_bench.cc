// MB/s of a 200 MB stream over the UDT carrier of the punch (version 1.1:
// the multipart POST on the punched socket, answered 200) into the pipe's
// SystemBuffer on loopback, beside a bare libudt sender and receiver pair
// with the same socket options in the same run. The sending side is bare
// libudt in both, so the ratio (goal: at least 0.9) is what the carrier,
// its HTTP client and the pipe buffer cost on the receiving side.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <udt/udt.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/system_buffer.h"
#include "net/aio/manager.h"
#include "net/aio/udt_options.h"
#include "net/p2p/stun/stun_ver1_1_protocol.h"
#include "tests/support/loopback_udp.h"

namespace {

using vnet::p2p::P2PProtocol;
using vnet::p2p::StepCode;

constexpr int64_t kStreamBytes = 200ll << 20;
constexpr int kChunk = 64 << 10;

struct Figures {
  double carrierMBps = 0;
  double bareMBps = 0;
};
Figures& figures() {
  static Figures f;
  return f;
}

// A blocking libudt socket with the options the library's clients use, on
// fd, meeting ip:port by rendezvous (blocks until it has).
class BareUdt {
 public:
  explicit BareUdt(int fd) {
    const vnet::aio::UdtOptions options;
    socket_ = UDT::socket(AF_INET, SOCK_STREAM, 0);
    bool on = true;
    UDT::setsockopt(socket_, 0, UDT_RENDEZVOUS, &on, sizeof on);
    int mss = options.mss;
    int udtSend = options.sendBufferBytes;
    int udpSend = options.sendBufferBytes / 2;
    int udtReceive = options.receiveBufferBytes;
    int udpReceive = options.receiveBufferBytes / 2;
    UDT::setsockopt(socket_, 0, UDT_MSS, &mss, sizeof mss);
    UDT::setsockopt(socket_, 0, UDT_SNDBUF, &udtSend, sizeof udtSend);
    UDT::setsockopt(socket_, 0, UDP_SNDBUF, &udpSend, sizeof udpSend);
    UDT::setsockopt(socket_, 0, UDT_RCVBUF, &udtReceive, sizeof udtReceive);
    UDT::setsockopt(socket_, 0, UDP_RCVBUF, &udpReceive, sizeof udpReceive);
    bound_ = UDT::bind2(socket_, fd) != UDT::ERROR;
    if (!bound_) ::close(fd);
  }
  ~BareUdt() { UDT::close(socket_); }
  bool Connect(int port) {
    if (!bound_) return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(static_cast<uint16_t>(port));
    return UDT::connect(socket_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != UDT::ERROR;
  }
  bool SendAll(const char* data, int64_t length) {
    while (length > 0) {
      const int n = UDT::send(socket_, data, static_cast<int>(std::min<int64_t>(length, kChunk)), 0);
      if (n == UDT::ERROR) return false;
      data += n;
      length -= n;
    }
    return true;
  }
  // Sends count bytes of the numbered stream (byte i is i % 251).
  bool SendNumbered(int64_t count) {
    std::vector<char> chunk(kChunk);
    int64_t at = 0;
    while (at < count) {
      const int64_t n = std::min<int64_t>(kChunk, count - at);
      for (int64_t i = 0; i < n; ++i) chunk[static_cast<size_t>(i)] = static_cast<char>((at + i) % 251);
      if (!SendAll(chunk.data(), n)) return false;
      at += n;
    }
    return true;
  }
  int Receive(char* buffer, int length) { return UDT::recv(socket_, buffer, length, 0); }

 private:
  UDTSOCKET socket_ = UDT::INVALID_SOCK;
  bool bound_ = false;
};

void BM_BareUdtPair200MB(benchmark::State& state) {
  for (auto _ : state) {
    int portA = 0;
    int portB = 0;
    BareUdt sender(zeltest::loopbackUdpSocket(&portA));
    BareUdt receiver(zeltest::loopbackUdpSocket(&portB));
    std::atomic<bool> met{false};
    std::thread meet([&] { met = receiver.Connect(portA); });
    const bool connected = sender.Connect(portB);
    meet.join();
    if (!connected || !met) {
      state.SkipWithError("bare UDT rendezvous failed");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    std::thread send([&] { sender.SendNumbered(kStreamBytes); });
    std::vector<char> buffer(kChunk);
    int64_t got = 0;
    while (got < kStreamBytes) {
      const int n = receiver.Receive(buffer.data(), kChunk);
      if (n <= 0) break;
      got += n;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    send.join();
    if (got < kStreamBytes) {
      state.SkipWithError("bare UDT transfer incomplete");
      return;
    }
    figures().bareMBps = static_cast<double>(kStreamBytes) / (1 << 20) / seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["MB_per_s"] = figures().bareMBps;
}

// Version 1.1 with the punch's hand-over done by hand.
class Carrier : public vnet::p2p::StunVer1_1Protocol {
 public:
  using StunVer1_1Protocol::StartCarrier;
  StepCode Pump() { return Step(0); }
  void HandOver(int fd, int peerPort) {
    auto var = StunVar();
    var->socketFd.Reset(fd);
    var->baseOutputIp = "127.0.0.1";
    var->baseOutputPort = peerPort;
  }
};

template <typename Done>
bool pumpUntil(Carrier& protocol, Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    protocol.Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void BM_UdtCarrierIntoPipeBuffer200MB(benchmark::State& state) {
  for (auto _ : state) {
    int devicePort = 0;
    int ownPort = 0;
    BareUdt device(zeltest::loopbackUdpSocket(&devicePort));
    auto protocol = std::make_shared<Carrier>();
    auto params = std::make_shared<vnet::p2p::P2PParams>();
    params->versionCode = 3;
    params->connectTimeoutMs = 10000;
    protocol->Init(params, std::make_shared<vnet::p2p::P2PClientInfo>(), std::make_shared<vnet::p2p::P2PServerInfo>());
    protocol->HandOver(zeltest::loopbackUdpSocket(&ownPort), devicePort);
    std::atomic<bool> met{false};
    std::thread meet([&] { met = device.Connect(ownPort); });
    const bool started = protocol->StartCarrier(true) == 0;
    const bool finished =
        started && pumpUntil(*protocol, [&] { return protocol->Stage() == P2PProtocol::kStageFinish; });
    meet.join();
    if (!finished || !met) {
      state.SkipWithError("carrier did not connect");
      return;
    }
    auto buffer = std::make_shared<vutil::container::SystemBuffer>();
    buffer->Allocate(385024);
    protocol->SetReceiveBuffer(buffer);
    // The device answers the stream request at once, then streams.
    std::atomic<bool> sent{false};
    std::thread deviceSide([&] {
      std::string request;
      char piece[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = device.Receive(piece, sizeof piece);
        if (n <= 0) return;
        request.append(piece, static_cast<size_t>(n));
      }
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=b\r\n\r\n";
      sent = device.SendAll(head.data(), static_cast<int64_t>(head.size())) && device.SendNumbered(kStreamBytes);
    });
    const auto start = std::chrono::steady_clock::now();
    StepCode header = vnet::p2p::kStepAgain;
    pumpUntil(*protocol, [&] {
      header = protocol->StepSendStreamHeader();
      return header != StepCode(vnet::p2p::kStepAgain);
    });
    // The pipe's reader: drains the buffer as it fills, checking the order.
    int64_t got = 0;
    bool ordered = header == std::nullopt;
    auto lastProgress = std::chrono::steady_clock::now();
    while (ordered && got < kStreamBytes) {
      const int n = buffer->ContiguousSize(0);
      if (n == 0) {
        if (std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(30)) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      const uint8_t* p = buffer->ReadPointer(0);
      ordered = p[0] == got % 251 && p[n - 1] == (got + n - 1) % 251;
      got += n;
      buffer->Consume(n);
      lastProgress = std::chrono::steady_clock::now();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    protocol.reset();
    deviceSide.join();
    if (!ordered || got < kStreamBytes) {
      state.SkipWithError("carrier stream incomplete or out of order");
      return;
    }
    figures().carrierMBps = static_cast<double>(kStreamBytes) / (1 << 20) / seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["MB_per_s"] = figures().carrierMBps;
}

BENCHMARK(BM_BareUdtPair200MB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdtCarrierIntoPipeBuffer200MB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  UDT::startup();  // for the bare pair; the library's clients start it as well
  vnet::aio::createAioManagers();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vnet::aio::destroyAioManagers();
  UDT::cleanup();
  const Figures& f = figures();
  if (f.carrierMBps > 0 && f.bareMBps > 0) {
    std::printf(
        "200 MB on loopback: UDT carrier into the pipe buffer %.2f MB/s, bare libudt pair %.2f MB/s, "
        "ratio %.3f (goal >= 0.9)\n",
        f.carrierMBps, f.bareMBps, f.carrierMBps / f.bareMBps);
  }
  return 0;
}
