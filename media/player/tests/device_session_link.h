// The simulated device's end of a stream session, shared by the suites that
// play from tests/sim/device_session.py over loopback.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/transport/tests/framing_doubles.h"
#include "media/transport/tests/transport_doubles.h"
#include "tests/support/fake_pipe_manager.h"

namespace vmedia::player::test {

// The device's multipart part size of these scenarios.
inline constexpr int kSessionPart = 4096;

// Appends TS null packets after the media, so that the device's scripted
// finish can come right after the last media part (it replaces a part).
inline void padWithNullPackets(std::vector<uint8_t>& bytes) {
  for (int i = 0; i < 44; ++i) {  // 44 * 188 bytes: more than one part
    const uint8_t null[4] = {0x47, 0x1F, 0xFF, 0x10};
    bytes.insert(bytes.end(), null, null + 4);
    bytes.insert(bytes.end(), 184, 0xFF);
  }
}

// Version 3: the multipart playback with acknowledgements; after parts
// media parts the device ends the stream normally ("finish", 600702).
inline std::string finishingScenario(const std::filesystem::path& media, size_t parts) {
  return R"({"mode":"device-session","version":3,"part_size":)" + std::to_string(kSessionPart) + R"(,"finish_after":)" +
         std::to_string(parts) + R"(,"finish":{"event_type":"stream_finish","reason":"finish"},"media":")" +
         media.string() + R"("})";
}

// "Builds" the requested pipe pipeId over the rings of a device
// connection and announces the device's multipart stream on it, with the
// stream's key exchange when one is given; kind 2 is a P2P pipe, 1 a relay.
inline void announcePipe(zeltest::FakePipeManager& pipes, int32_t pipeId,
                         std::shared_ptr<vutil::container::SystemBuffer> connection,
                         std::shared_ptr<vutil::container::SystemBuffer> companion,
                         const std::string& keyExchange = std::string(), int32_t kind = 2) {
  auto built = transport::test::builtPipe(kind);
  built.connection = std::move(connection);
  built.companion = std::move(companion);
  pipes.FireResult(pipeId, built);
  vnet::npm::PipeAdditionalInfos infos;
  infos.pipeId = pipeId;
  infos.kind = kind;
  infos.headers["Content-Type"] = "multipart/mixed; boundary=device-session-boundary";
  if (!keyExchange.empty()) infos.headers["Key-Exchange"] = keyExchange;
  pipes.FireAdditionalInfos(pipeId, infos);
}

// Once the business asked for a pipe: "builds" it over a loopback
// connection to the simulated device and announces the device's multipart
// stream; null before the request.
inline std::unique_ptr<transport::test::StreamDeviceLink> connectRequestedPipe(
    zeltest::FakePipeManager& pipes, int port, const std::string& scenario,
    const std::string& keyExchange = std::string(), int32_t kind = 2) {
  if (pipes.CallsOf("Request").empty()) return nullptr;
  auto link = std::make_unique<transport::test::StreamDeviceLink>(port, scenario, 385024);
  announcePipe(pipes, pipes.CallsOf("Request").front().pipeId, link->recv(), link->send(), keyExchange, kind);
  return link;
}

// The device's end of the pipe on a thread of its own: connects once the
// business asked for a pipe and moves bytes both ways until it goes.
class DeviceEnd {
 public:
  DeviceEnd(zeltest::FakePipeManager& pipes, int port, std::string scenario, bool multipart, std::string keyExchange)
      : pipes_(pipes),
        port_(port),
        scenario_(std::move(scenario)),
        multipart_(multipart),
        keyExchange_(std::move(keyExchange)),
        worker_([this] { Run(); }) {}
  ~DeviceEnd() {
    stop_ = true;
    worker_.join();
  }

 private:
  void Run() {
    while (!stop_) {
      if (!link_ && multipart_) {
        // The device hands out its key exchange on a relay pipe.
        link_ = connectRequestedPipe(pipes_, port_, scenario_, keyExchange_, keyExchange_.empty() ? 2 : 1);
      } else if (!link_ && !pipes_.CallsOf("Request").empty()) {
        link_ = std::make_unique<transport::test::StreamDeviceLink>(port_, scenario_, 385024);
        auto built = transport::test::builtPipe(2);
        built.connection = link_->recv();
        built.companion = link_->send();
        pipes_.FireResult(pipes_.CallsOf("Request").front().pipeId, built);
      }
      if (link_) link_->Flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  zeltest::FakePipeManager& pipes_;
  const int port_;
  const std::string scenario_;
  const bool multipart_;
  const std::string keyExchange_;
  std::unique_ptr<transport::test::StreamDeviceLink> link_;
  std::atomic<bool> stop_{false};
  std::thread worker_;  // last: starts once the rest is built
};

}  // namespace vmedia::player::test
