// The codec against the simulated device's side of the command envelope
// (tests/sim/device_commands.py, the "commands" sub-service), which checks
// each text on its own reading of the wire rules and answers it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "media/transport/json_text.h"
#include "media/transport/net_device_cmd_handler.h"
#include "tests/support/sim_process.h"

namespace vmedia::transport {
namespace {

// One line out, one line back, over a loopback connection to the device.
class LineChannel {
 public:
  explicit LineChannel(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    timeval timeout{10, 0};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
  ~LineChannel() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // The device's answer line, empty when the connection failed.
  std::string Exchange(const std::string& text) {
    const std::string line = text + "\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return {};
    std::string answer;
    char c = 0;
    while (::recv(fd_, &c, 1, 0) == 1) {
      if (c == '\n') return answer;
      answer.push_back(c);
    }
    return {};
  }

 private:
  int fd_ = -1;
};

// Sends every command the codec writes to the device and keeps the answers.
class DeviceDelegate : public NetDeviceCmdHandler::Delegate {
 public:
  explicit DeviceDelegate(LineChannel& channel) : channel_(channel) {}
  vutil::Result<int32_t> SendRequest(const CmdRequestInfo&, const std::string& text) override {
    sent.push_back(text);
    answers.push_back(Json::parse(channel_.Exchange(text), nullptr, false));
    return vutil::Result<int32_t>::Ok(static_cast<int32_t>(text.size()));
  }
  int OnMessage(const CmdRequestInfo&, int32_t, const Json&) override { return 0; }

  std::vector<std::string> sent;
  std::vector<Json> answers;

 private:
  LineChannel& channel_;
};

class DeviceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ready()) << sim_.error();
    ASSERT_TRUE(channel_.ok());
  }
  zeltest::SimProcess sim_{{"commands"}};
  LineChannel channel_{sim_.Port("commands")};
  DeviceDelegate device_{channel_};
  NetDeviceCmdHandler codec_{&device_};
};

TEST_F(DeviceCommandsTest, TheDeviceAcceptsEveryEnvelopeOfTheRequestTable) {
  PlayOptions seek;
  seek.startTime = 3600500;
  seek.endTime = 7200000;
  seek.timestamp = 42;
  seek.speedNumerator = 1;
  seek.speedDenominator = 4;
  PlayOptions mask;
  mask.eventTypesSet = true;
  mask.eventTypes = {3, 1};
  PlayOptions list = mask;
  list.eventTypesAsList = true;
  list.excludeEventTypes = true;
  NotificationInfo sequence;
  sequence.eventType = 2;
  sequence.sequence = 9;
  NotificationInfo firstSequence = sequence;
  firstSequence.sequence = 0;
  NotificationInfo finish;
  finish.eventType = 5;
  finish.finishReason = 13;

  const std::vector<std::pair<const char*, std::function<bool()>>> requests = {
      {"stop", [&] { return codec_.BuildStopRequest(0).ok(); }},
      {"play without options", [&] { return codec_.BuildPlayRequest(0, PlayOptions()).ok(); }},
      {"seek at a quarter speed", [&] { return codec_.BuildPlayRequest(0, seek).ok(); }},
      {"event mask", [&] { return codec_.BuildPlayRequest(0, mask).ok(); }},
      {"excluded event list", [&] { return codec_.BuildPlayRequest(0, list).ok(); }},
      {"resolutions",
       [&] {
         return codec_.BuildChangeResolutionsRequest(1, {1, 2, 3}, {0, 1, 7}).ok();
       }},
      {"add channels",
       [&] {
         return codec_.BuildAddChannelsRequest(1, {4, -5}).ok();
       }},
      {"remove channels", [&] { return codec_.BuildRemoveChannelsRequest(1, {4}).ok(); }},
      {"connect", [&] { return codec_.BuildConnectRequest(2, "sess-\xE6\x91\x84-1").ok(); }},
      {"a start with share data",
       [&] {
         return codec_
             .SendBody(kCmdStart, 3, "get", "preview", Json{{"channels", {1}}, {"client_id", "\xC3\xA9t\xC3\xA9"}},
                       Json{{"share_id", "s1"}})
             .ok();
       }},
      {"sequence notification", [&] { return codec_.SendNotification(0, sequence) == 0; }},
      {"first sequence notification", [&] { return codec_.SendNotification(0, firstSequence) == 0; }},
      {"finish notification", [&] { return codec_.SendNotification(0, finish) == 0; }},
      {"stop again", [&] { return codec_.BuildStopRequest(0).ok(); }},
  };
  for (const auto& [what, send] : requests) {
    ASSERT_TRUE(send()) << what;
    const Json& answer = device_.answers.back();
    ASSERT_FALSE(answer.is_discarded()) << what;
    EXPECT_EQ(answer["params"]["error_code"], 0)
        << what << ": " << device_.sent.back() << " -> " << vutil::SafeJson::dumpReplacing(answer);
    if (answer["type"] == "response") {
      EXPECT_EQ(answer["seq"], Json::parse(device_.sent.back())["seq"]) << what;
    }
  }
  EXPECT_EQ(device_.answers.size(), requests.size());
}

// The device's checks are real: a text another writer would produce is
// refused, so the table above proves something.
TEST_F(DeviceCommandsTest, TheDeviceRefusesEnvelopesThatBreakTheRules) {
  const std::vector<std::pair<const char*, std::string>> broken = {
      {"blanks", R"({"params": {"method":"do","stop":["null"]},"seq":0,"type":"request"})"},
      {"insertion order", R"({"type":"request","seq":0,"params":{"method":"do","stop":["null"]}})"},
      {"seq not from 0", R"({"params":{"method":"do","stop":["null"]},"seq":5,"type":"request"})"},
      {"channels empty", R"({"params":{"method":"do","remove_channels":[]},"seq":0,"type":"request"})"},
      {"unknown reason", R"({"params":{"event_type":"stream_finish","reason":"cancel_trust"},"type":"notification"})"},
  };
  for (const auto& [what, text] : broken) {
    LineChannel fresh(sim_.Port("commands"));  // its own seq count
    const Json answer = Json::parse(fresh.Exchange(text), nullptr, false);
    ASSERT_FALSE(answer.is_discarded()) << what;
    EXPECT_EQ(answer["params"]["error_code"], -1) << what;
  }
}

}  // namespace
}  // namespace vmedia::transport
