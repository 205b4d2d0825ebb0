// The LAN and multicast protocols without a network: the device's stream
// path for every stream type, the peer address check, the multicast frame
// collector over a recording sender, and the calls that need a transport
// before there is one.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "net/p2p/generator.h"
#include "net/p2p/lan/local_protocol.h"
#include "net/p2p/lan/multicast_protocol.h"

namespace vnet::p2p {
namespace {

TEST(LocalStreamPathTest, EveryStreamTypeAndVersion) {
  struct Case {
    const char* name;
    LocalStreamParams params;
    const char* path;
  };
  auto with = [](auto fill) {
    LocalStreamParams p;
    fill(p);
    return p;
  };
  const Case cases[] = {
      {"preview third on channel 5", with([](auto& p) {
         p.resolution = 3;
         p.channels = {5};
       }),
       "/stream/video/h264?resolution=third&channel=5"},
      {"a negative channel is sent as 0", with([](auto& p) {
         p.resolution = 3;
         p.channels = {-2};
       }),
       "/stream/video/h264?resolution=third&channel=0"},
      {"preview VGA without channels", with([](auto&) {}), "/stream/video/h264?resolution=vga"},
      {"preview of any other resolution is HD", with([](auto& p) { p.resolution = 1; }),
       "/stream/video/h264?resolution=hd"},
      {"playback with types, channels and scale", with([](auto& p) {
         p.streamType = 1;
         p.clientId = "c1";
         p.startTime = 1700000000999;
         p.eventTypes = 6;
         p.channels = {1, 2};
         p.scale = "2";
       }),
       "/stream/playback?client_id=c1&start_time=1700000000&type=6&channels=1,2&scale=2"},
      {"playback excluding types, first channel negative", with([](auto& p) {
         p.streamType = 1;
         p.clientId = "c1";
         p.startTime = 5000;
         p.excludeEventTypes = true;
         p.eventTypes = 1;
         p.channels = {-1, 3};
       }),
       "/stream/playback?client_id=c1&start_time=5&type_exclude=1&channels=0"},
      {"talk", with([](auto& p) { p.streamType = 2; }), "/stream/audio"},
      {"talk with voice activity detection", with([](auto& p) {
         p.streamType = 2;
         p.audioMode = 1;
       }),
       "/stream/audio?mode=vad"},
      {"download from 1500 ms without an end", with([](auto& p) {
         p.streamType = 3;
         p.clientId = "c1";
         p.mediaType = 2;
         p.startTime = 1500;
       }),
       "/stream/download?client_id=c1&media_type=2&start_time=1"},
      {"download with every key", with([](auto& p) {
         p.streamType = 3;
         p.clientId = "c1";
         p.mediaType = 1;
         p.eventTypes = 4;
         p.startTime = 0;
         p.endTime = 61000;
         p.fileId = "f9";
         p.channels = {7};
       }),
       "/stream/download?client_id=c1&media_type=1&event_type=4&start_time=0&end_time=61&file_id=f9&channels=7"},
      {"an unknown stream type has no path", with([](auto& p) { p.streamType = 9; }), ""},
      {"code 3 is the multipart stream", with([](auto& p) {
         p.versionCode = 3;
         p.streamType = 1;
       }),
       "/stream"},
      {"code 4 too", with([](auto& p) { p.versionCode = 4; }), "/stream"},
      // Outside texts cannot split the request line or add a parameter.
      {"playback texts are encoded", with([](auto& p) {
         p.streamType = 1;
         p.clientId = "a b&x=1\r\nX-Evil: 1";
         p.startTime = 0;
         p.scale = "1#frag";
       }),
       "/stream/playback?client_id=a%20b%26x%3d1%0d%0aX-Evil%3a%201&start_time=0&type=0&scale=1%23frag"},
      {"download texts are encoded, unreserved kept", with([](auto& p) {
         p.streamType = 3;
         p.clientId = "id-1.a_b~";
         p.fileId = "../x?y";
       }),
       "/stream/download?client_id=id-1.a_b~&media_type=0&file_id=..%2fx%3fy"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(buildLocalStreamPath(c.params), c.path) << c.name;
  }
  EXPECT_STREQ(resolutionName(0), "VGA");
  EXPECT_STREQ(resolutionName(3), "THIRD");
  EXPECT_STREQ(resolutionName(-1), "HD");
}

TEST(LocalProtocolTest, PeerAddressIsCheckedForBothFamilies) {
  struct Case {
    const char* address;
    int32_t port;
    int32_t expected;  // 0: passes
  };
  const Case cases[] = {
      {"192.168.1.20", 80, 0},
      {"cam.local", 0, 0},
      {"192.168.1.20", 65535, 0},
      {"", 80, vutil::kErrP2PServerInfoIncomplete},
      {"192.168.1.20", -1, vutil::kErrP2PServerInfoIncomplete},
      {"192.168.1.20", 65536, vutil::kErrP2PServerInfoIncomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + ":" + std::to_string(c.port));
    auto local = std::make_shared<LocalVer1Protocol>();
    LocalStreamParams stream;
    stream.lanAddress = c.address;
    stream.lanPort = c.port;
    local->SetStreamParams(stream);
    EXPECT_EQ(stepValue(local->StepConnect()), c.expected);
    EXPECT_EQ(local->Var().peerAddress, c.address);
    EXPECT_EQ(local->Var().peerPort, c.port);

    auto multicast = std::make_shared<MulticastVer1Protocol>();
    multicast->SetMulticastParams({c.address, c.port, ""});
    EXPECT_EQ(stepValue(multicast->StepConnect()), c.expected);
  }
}

TEST(LocalProtocolTest, GeneratorMakesTheVersionsAndEachNamesItsStages) {
  Generator generator;
  auto code2 = std::dynamic_pointer_cast<LocalVer1Protocol>(generator.CreateLocalProtocol(2));
  auto code3 = std::dynamic_pointer_cast<LocalVer1Protocol>(generator.CreateLocalProtocol(3));
  auto code4 = std::dynamic_pointer_cast<LocalVer2Protocol>(generator.CreateLocalProtocol(4));
  auto multicast = std::dynamic_pointer_cast<MulticastVer1Protocol>(generator.CreateMulticastProtocol(1));
  ASSERT_TRUE(code2 && code3 && code4 && multicast);
  EXPECT_FALSE(generator.CreateLocalProtocol(1));
  EXPECT_FALSE(generator.CreateMulticastProtocol(2));
  EXPECT_EQ(code2->KindName(), "Local");
  EXPECT_EQ(multicast->KindName(), "Multicast");
  EXPECT_EQ(code2->StageName(201), "ConnectingHTTP");
  EXPECT_EQ(code2->StageName(202), "Connecting auth");
  EXPECT_EQ(code4->StageName(203), "Connecting TCP");
  EXPECT_EQ(multicast->StageName(108), "Connecting");
  EXPECT_EQ(multicast->StageName(1), "Finish");

  // Nothing to send on before the transport exists.
  const uint8_t bytes[] = {'$', 0, 0, 0};
  EXPECT_EQ(code2->Send(bytes, 4).error(), vutil::kErrP2PMissingObject);
  EXPECT_EQ(code4->Send(bytes, 4).error(), vutil::kErrP2PMissingObject);
  EXPECT_EQ(multicast->Send(bytes, 4).error(), vutil::kErrP2PMissingObject);
}

TEST(LocalProtocolTest, MethodFollowsVersionAndStreamType) {
  struct Case {
    int32_t versionCode;
    int32_t streamType;
    const char* method;
  };
  const Case cases[] = {{2, 0, "GET"}, {2, 1, "GET"}, {2, 3, "GET"}, {2, 2, "POST"}, {3, 0, "POST"}};
  for (const Case& c : cases) {
    auto p = std::make_shared<LocalVer1Protocol>();
    LocalStreamParams stream;
    stream.versionCode = c.versionCode;
    stream.streamType = c.streamType;
    p->SetStreamParams(stream);
    EXPECT_EQ(p->StreamMethod(), c.method) << c.versionCode << "/" << c.streamType;
  }
}

// ---- the multicast frame collector ----

std::vector<uint8_t> frameOf(uint8_t channel, int payload, uint8_t first = '$') {
  std::vector<uint8_t> f = {first, channel, static_cast<uint8_t>(payload >> 8), static_cast<uint8_t>(payload)};
  for (int i = 0; i < payload; ++i) f.push_back(static_cast<uint8_t>(i * 7 + channel));
  return f;
}

class FrameSenderTest : public ::testing::Test {
 protected:
  // Offers bytes[from, from + n) and returns the taken count or the error.
  int32_t Offer(const std::vector<uint8_t>& bytes, size_t from, size_t n) {
    const auto r = sender_.Take(bytes.data() + from, static_cast<int32_t>(n), send_);
    return r.ok() ? r.value() : r.error();
  }

  MulticastFrameSender sender_;
  std::vector<std::vector<uint8_t>> datagrams_;
  int32_t sendResult_ = 0;  // 0: the datagram's length
  MulticastFrameSender::SendDatagram send_ = [this](const uint8_t* data, int32_t length) {
    datagrams_.emplace_back(data, data + length);
    return sendResult_ != 0 ? sendResult_ : length;
  };
};

TEST_F(FrameSenderTest, EightThenSixBytesMakeOneFourteenByteDatagram) {
  std::vector<uint8_t> stream = frameOf(3, 10);
  for (uint8_t b : frameOf(4, 2)) stream.push_back(b);  // the next frame follows
  EXPECT_EQ(Offer(stream, 0, 8), 8);
  EXPECT_TRUE(datagrams_.empty());
  EXPECT_EQ(Offer(stream, 8, 10), 6);
  ASSERT_EQ(datagrams_.size(), 1u);
  EXPECT_EQ(datagrams_[0], frameOf(3, 10));
  EXPECT_EQ(sender_.PendingLength(), 0);
  // The caller offers the rest again: the next frame whole in one go.
  EXPECT_EQ(Offer(stream, 14, 6), 6);
  ASSERT_EQ(datagrams_.size(), 2u);
  EXPECT_EQ(datagrams_[1], frameOf(4, 2));
}

TEST_F(FrameSenderTest, AnySplitOfAStreamGivesOneDatagramPerFrame) {
  std::vector<uint8_t> stream;
  const int payloads[] = {0, 1, 3, 100, 1452, 17};
  for (int i = 0; i < 6; ++i) {
    for (uint8_t b : frameOf(static_cast<uint8_t>(i), payloads[i])) stream.push_back(b);
  }
  for (size_t piece : {1u, 2u, 3u, 5u, 64u, 1456u, 5000u}) {
    SCOPED_TRACE(piece);
    datagrams_.clear();
    size_t at = 0;
    int guard = 0;
    while (at < stream.size() && ++guard < 100000) {
      const int32_t taken = Offer(stream, at, std::min(piece, stream.size() - at));
      ASSERT_GT(taken, 0);
      at += static_cast<size_t>(taken);
    }
    ASSERT_EQ(datagrams_.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(datagrams_[i], frameOf(static_cast<uint8_t>(i), payloads[i]));
  }
}

TEST_F(FrameSenderTest, BadFramesAreRefusedAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> pieces;  // offered in turn; the last one fails
  };
  const std::vector<uint8_t> bad = frameOf(0, 4, '#');
  const std::vector<uint8_t> tooLong = frameOf(0, 1996);  // 2000 bytes with its header
  const Case cases[] = {
      {"a first byte other than $", {bad}},
      {"a bad header completed from a second input", {{'#', 0}, {0, 4, 1, 2}}},
      {"a bad header after a good frame", {{'$', 0, 0}, {2, 9, 9, 'x'}, {'x', 0, 0, 0}}},
      {"a frame longer than the frame buffer", {tooLong}},
      {"a long frame whose header comes in pieces", {{'$', 1}, {0x07, 0xD0, 1, 2, 3}}},
      {"the largest length field", {{'$', 1, 0xFF, 0xFF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sender_.Reset();
    datagrams_.clear();
    int32_t last = 0;
    for (const auto& piece : c.pieces) last = Offer(piece, 0, piece.size());
    EXPECT_EQ(last, vutil::kErrP2PMulticastFrame);
    EXPECT_EQ(sender_.PendingLength(), 0);
    EXPECT_EQ(sender_.FrameLength(), 0);
    // The next good frame still goes out, whole.
    const std::vector<uint8_t> good = frameOf(2, 5);
    const size_t before = datagrams_.size();
    EXPECT_EQ(Offer(good, 0, good.size()), 9);
    ASSERT_EQ(datagrams_.size(), before + 1);
    EXPECT_EQ(datagrams_.back(), good);
  }
}

TEST_F(FrameSenderTest, LargestFrameFitsAndLongInputIsCut) {
  const std::vector<uint8_t> largest = frameOf(1, MulticastFrameSender::kFrameBufferBytes - 4);
  std::vector<uint8_t> twice = largest;
  twice.insert(twice.end(), largest.begin(), largest.end());
  EXPECT_EQ(Offer(twice, 0, twice.size()), 1456);
  EXPECT_EQ(Offer(twice, 1456, 1000), 1000);  // collected
  EXPECT_EQ(Offer(twice, 2456, 456), 456);
  ASSERT_EQ(datagrams_.size(), 2u);
  EXPECT_EQ(datagrams_[0], largest);
  EXPECT_EQ(datagrams_[1], largest);
}

TEST_F(FrameSenderTest, SendErrorIsReturnedAndTheFrameDropped) {
  const std::vector<uint8_t> f = frameOf(1, 10);
  sendResult_ = vutil::kErrSendFailed;
  EXPECT_EQ(Offer(f, 0, f.size()), vutil::kErrSendFailed);
  EXPECT_EQ(Offer(f, 0, 5), 5);
  EXPECT_EQ(Offer(f, 5, 9), vutil::kErrSendFailed);
  EXPECT_EQ(sender_.PendingLength(), 0);
  sendResult_ = 0;
  EXPECT_EQ(Offer(f, 0, f.size()), 14);
  EXPECT_EQ(datagrams_.back(), f);
}

}  // namespace
}  // namespace vnet::p2p
