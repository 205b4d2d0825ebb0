// The framings against the simulated stream device (tests/sim/stream_device.py),
// which writes multipart and MULTITRANS streams and checks our side on its
// own reading of the wire rules (hashlib, python3-cryptography, ffmpeg's RTP),
// over loopback TCP through net/aio's transport.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/md5.h"
#include "foundation/result_codes.h"
#include "media/transport/multipart_handler.h"
#include "media/transport/multitrans_handler.h"
#include "media/transport/protocol_helpers.h"
#include "media/transport/tests/framing_doubles.h"
#include "tests/support/sim_process.h"

namespace vmedia::transport {
namespace {

using test::RecordingListener;
using test::StreamDeviceLink;

// The loop variable is unsigned because a negative char would be widened and printed as eight
// digits: 0x80 has to come out as "80". The buffer holds two digits and the closing zero.
std::string hexOf(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// Each test gets its own device process, which prints what it sent and received. A test compares
// those lines with what our handler delivered, so both ends of the wire are checked independently.
class StreamDeviceTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a device that did not start.
  void SetUp() override { ASSERT_TRUE(sim_.ready()) << sim_.error(); }

  // From here on Lines sees only what the device says next.
  void Mark() { mark_ = sim_.OutputLines().size(); }
  // The device's lines since Mark that start with prefix, waiting up to 10 s
  // for count of them.
  std::vector<std::string> Lines(const std::string& prefix, size_t count = 1) {
    // The list is rebuilt on every pass because OutputLines returns everything printed so far. The
    // returned lines have lost the prefix, and fewer than count come back when the wait runs out.
    // With count 0 it returns after the first look without waiting.
    std::vector<std::string> found;
    for (int i = 0; i < 1000; ++i) {
      found.clear();
      const auto lines = sim_.OutputLines();
      for (size_t n = mark_; n < lines.size(); ++n)
        if (lines[n].rfind(prefix, 0) == 0) found.push_back(lines[n].substr(prefix.size()));
      if (found.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return found;
  }

  uint16_t port() { return sim_.Port("stream-device"); }
  zeltest::SimProcess sim_{{"stream-device"}};
  size_t mark_ = 0;
};

// ---- multipart ----

struct MultipartCase {
  const char* name;
  const char* username;  // nullptr: plain parts
  const char* nonce;
  int seed;
};

// A nonce whose stream key under password pw starts with a zero byte.
std::string zeroKeyNonce() {
  // The key is the MD5 of "nonce:password". About one nonce in 256 gives a first byte of 0, so the
  // open-ended loop ends quickly. Such a key would look empty to code that treats it as a C
  // string.
  for (int i = 0;; ++i) {
    const std::string nonce = "zero" + std::to_string(i);
    uint8_t key[16];
    vutil::md5Digest(nonce + ":pw", key);
    if (key[0] == 0) return nonce;
  }
}

TEST_F(StreamDeviceTest, EverySessionGetsTheDevicesBytesUnderReChunking) {
  // The case table below keeps only a pointer into this string, so it has to live as long as the
  // table.
  const std::string zero = zeroKeyNonce();
  const std::vector<MultipartCase> cases = {
      {"plain", nullptr, "", 11},
      {"plain, another chunking", nullptr, "", 12},
      {"aes admin", "admin", "4f1d2c", 13},
      {"aes none", "none", "a9b8c7", 14},
      {"aes admin, key beginning with 0", "admin", zero.c_str(), 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mark();
    // The scenario stays an open JSON object here; the encryption member is added only for the
    // cases with a username, and the brace closes it after that.
    std::string scenario =
        R"({"mode":"multipart","boundary":"dev-b0undary","sessions":[7,9],"parts":24,"seed":)" + std::to_string(c.seed);
    if (c.username != nullptr) {
      scenario +=
          std::string(R"(,"encrypt":{"username":")") + c.username + R"(","password":"pw","nonce":")" + c.nonce + "\"}";
    }
    scenario += "}";
    StreamDeviceLink link(port(), scenario);
    ASSERT_TRUE(link.connected());
    RecordingListener listener;
    listener.password = "pw";
    if (c.username != nullptr) {
      // This text must name the same username and nonce as the scenario, because both ends derive
      // the key and the initial vector from them.
      listener.keyExchange = std::string("cipher=AES_128_CBC username=") + c.username +
                             " padding=PKCS7_16 algorithm=MD5 nonce=\"" + c.nonce + "\"";
    }
    MultipartHandler handler("--client-stream-boundary--", &listener, true);
    handler.SetRecvBuffer(link.recv());
    handler.SetSendBuffer(link.send());
    handler.SetBoundary("dev-b0undary");
    // The run also ends on an error, so a failure shows in the next check instead of as a timeout.
    ASSERT_TRUE(link.Run(handler, [&] { return listener.allFinished > 0 || !listener.errors.empty(); }));
    EXPECT_TRUE(listener.errors.empty()) << listener.errors.front().second;

    // The device reports each session once, with its byte count and SHA-256, so two lines are
    // expected for sessions 7 and 9.
    const auto sent = Lines("stream-device session ", 2);
    ASSERT_EQ(sent.size(), 2u);
    for (const std::string& line : sent) {
      int id = 0;
      long long bytes = 0;
      // A SHA-256 has 64 hex digits, and the 65th byte is for the closing zero; the %64s below
      // keeps to that.
      char digest[65] = {};
      ASSERT_EQ(std::sscanf(line.c_str(), "%d bytes %lld sha256 %64s", &id, &bytes, digest), 3) << line;
      const auto& session = listener.sessions[id];
      EXPECT_EQ(static_cast<long long>(session.bytes.size()), bytes) << id;
      EXPECT_EQ(test::sha256Hex(session.bytes), digest) << id;
      // The content type is announced once per session, not again for each of its parts.
      EXPECT_EQ(session.contentTypes, 1) << id;
      EXPECT_EQ(session.contentType, "video/h264");
    }
    // One part-end marker per media part, byte-exact.
    std::string marker(188, '\xFF');
    // The marker is one MPEG transport stream packet of 188 bytes: sync byte 0x47, the null
    // packet's PID 0x1FFF and 0x10 for payload only, with the rest filled with 0xFF.
    marker.replace(0, 4, "\x47\x1F\xFF\x10", 4);
    int markers = 0;
    for (const auto& [sid, block] : listener.toSession) {
      EXPECT_EQ(block, marker);
      ++markers;
    }
    // Two sessions of 24 parts each give 48 markers; the JSON and http-header parts must not add
    // any.
    EXPECT_EQ(markers, 2 * 24);
    EXPECT_EQ(listener.commands.size(), 3u);  // JSON parts; the http-header parts stay unseen
    // Sessions can receive no more than came in through the ring: headers and padding only take
    // away, so a larger number would mean bytes delivered twice.
    EXPECT_LE(listener.delivered(), link.recv()->Written());
  }
}

TEST_F(StreamDeviceTest, BadPaddingIsDroppedTenTimesThenReported) {
  StreamDeviceLink link(port(), R"({"mode":"multipart","boundary":"b","bad_padding":11,)"
                                R"("encrypt":{"username":"admin","password":"pw","nonce":"n1"}})");
  ASSERT_TRUE(link.connected());
  RecordingListener listener;
  listener.keyExchange = "cipher=AES_128_CBC username=admin padding=PKCS7_16 algorithm=MD5 nonce=\"n1\"";
  MultipartHandler handler("--client-stream-boundary--", &listener, false);
  handler.SetRecvBuffer(link.recv());
  handler.SetSendBuffer(link.send());
  handler.SetBoundary("b");
  ASSERT_TRUE(link.Run(handler, [&] { return !listener.errors.empty(); }));
  ASSERT_EQ(listener.errors.size(), 1u);
  // Ten bad parts pass without a word and the eleventh raises the one error, under its session id
  // 7.
  EXPECT_EQ(listener.errors[0], std::make_pair(7, static_cast<int32_t>(vutil::kErrStreamCipher)));
  EXPECT_EQ(listener.delivered(), 0);
  // The error came with the eleventh part: nothing of it is left over.
  EXPECT_EQ(handler.ProcessRecv(), -3);
  EXPECT_EQ(listener.errors.size(), 1u);
}

// ---- MULTITRANS ----

// A MULTITRANS handler on a link to the device, with the credentials the
// device expects, and its handshake.
struct MultitransSession {
  // The handler keeps a pointer to the listener, so the order of the members matters: the listener
  // is built before the handler and destroyed after it.
  MultitransSession(uint16_t port, const std::string& scenario) : link(port, scenario) {
    listener.user = "u";
    listener.password = "p";
    handler.SetRecvBuffer(link.recv());
    handler.SetSendBuffer(link.send());
  }
  bool Open(const std::string& body) {
    PartHeader open;
    open.handshake = true;
    open.contentType = "application/json";
    return handler.SendCommand(open, body).ok();
  }
  // Until the handshake is done or failed.
  bool Handshake() {
    return link.Run(
        handler, [&] { return listener.handshakeDone > 0 || !listener.errors.empty(); }, 8000);
  }
  StreamDeviceLink link;
  RecordingListener listener;
  MultitransHandler handler{"rtsp://127.0.0.1/multitrans", &listener, true};
};

// The two outcomes are separate because either side can refuse: with a bad rspauth the device
// accepts our answer, yet we end with an error.
struct AuthCase {
  const char* name;
  const char* scenario;  // the device's side
  bool accepted;         // our answer must pass the device's check
  int32_t error;         // 0: the handshake completes
};

TEST_F(StreamDeviceTest, TheDeviceChecksOurAnswerToItsChallenge) {
  const std::vector<AuthCase> cases = {
      {"digest with qop, opaque and rspauth", R"({"auth":"digest","qop":"auth","opaque":"op4que","rspauth":"good"})",
       true, 0},
      {"digest without qop", R"({"auth":"digest"})", true, 0},
      {"digest without qop, with opaque", R"({"auth":"digest","opaque":"o2"})", true, 0},
      {"md5-sess with qop", R"({"auth":"digest","qop":"auth","algorithm":"MD5-sess"})", true, 0},
      {"md5-sess without qop", R"({"auth":"digest","algorithm":"MD5-sess"})", true, 0},
      {"qop list", R"({"auth":"digest","qop":"auth,auth-int"})", true, 0},
      {"lower-case header and scheme", R"({"auth":"digest","qop":"auth","lowercase":true})", true, 0},
      {"basic", R"({"auth":"basic"})", true, 0},
      {"lower-case basic", R"({"auth":"basic","lowercase":true})", true, 0},
      {"auth-int only", R"({"auth":"digest","qop":"auth-int"})", false, vutil::kErrStreamAuthFailed},
      {"a bad rspauth", R"({"auth":"digest","qop":"auth","rspauth":"bad"})", true, vutil::kErrStreamAuthFailed},
      {"a second 401", R"({"auth":"digest","qop":"auth","second_401":true})", true, vutil::kErrStreamAuthFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mark();
    std::string scenario = c.scenario;
    // Position 1 is just behind the opening brace. The inserted text ends in a comma, so every
    // scenario in the table needs at least one member of its own.
    scenario.insert(1, R"("mode":"multitrans","user":"u","password":"p",)");
    MultitransSession session(port(), scenario);
    ASSERT_TRUE(session.link.connected());
    ASSERT_TRUE(session.Open(R"({"cmd":"hello"})"));
    ASSERT_TRUE(session.Handshake());
    const RecordingListener& listener = session.listener;
    if (c.error == 0) {
      EXPECT_EQ(listener.handshakeDone, 1);
      EXPECT_TRUE(listener.errors.empty());
    } else {
      EXPECT_EQ(listener.handshakeDone, 0);
      ASSERT_EQ(listener.errors.size(), 1u);
      EXPECT_EQ(listener.errors[0].second, c.error);
    }
    // When no answer may go out the count is 0, so this looks once at the output; otherwise it
    // waits for the device's verdict.
    const auto verdict = Lines("stream-device auth ", c.accepted ? 1 : 0);
    if (c.accepted) {
      ASSERT_EQ(verdict.size(), 1u);
      EXPECT_EQ(verdict[0].substr(0, 2), "ok") << verdict[0];
    } else {
      EXPECT_TRUE(verdict.empty()) << "no answer may go out";
    }
  }
}

TEST_F(StreamDeviceTest, HandshakeBytesAreExact) {
  MultitransSession session(port(), R"({"mode":"multitrans","auth":"basic","user":"u","password":"p"})");
  ASSERT_TRUE(session.link.connected());
  // The body has 15 bytes, the number in the Content-Length line below; a change to one requires a
  // change to the other.
  const std::string body = R"({"cmd":"hello"})";
  ASSERT_TRUE(session.Open(body));
  ASSERT_TRUE(session.Handshake());
  const std::string identity = "X-Client-Model: ZelClient\r\nX-Client-UUID: " + session.listener.clientUuid + "\r\n";
  const std::string handshake =
      "MULTITRANS rtsp://127.0.0.1/multitrans RTSP/1.0\r\nCSeq: 1\r\n"
      "Content-Type: application/json\r\nContent-Length: 15\r\n"
      "X-Handshake: unused debug\r\n" +
      identity + "\r\n" + body;
  // The second request has the next CSeq, no body and so no Content-Length, and its X-Handshake
  // value lacks the word "debug". "dTpw" is the Base64 form of "u:p".
  const std::string authorized =
      "MULTITRANS rtsp://127.0.0.1/multitrans RTSP/1.0\r\nCSeq: 2\r\n"
      "Content-Type: application/json\r\nX-Handshake: unused\r\n"
      "Authorization: Basic dTpw\r\n" +
      identity + "\r\n";
  // The at(0) call throws when the device printed no such line, which fails the test with no read
  // past the end.
  EXPECT_EQ(Lines("stream-device handshake ").at(0), hexOf(handshake));
  EXPECT_EQ(Lines("stream-device authorization ").at(0), hexOf(authorized));
}

TEST_F(StreamDeviceTest, RefusalsMapThroughTheStatusTable) {
  for (int status : {403, 404, 432, 433, 500}) {
    SCOPED_TRACE(status);
    MultitransSession session(port(), R"({"mode":"multitrans","auth":"none","status":)" + std::to_string(status) + "}");
    ASSERT_TRUE(session.link.connected());
    ASSERT_TRUE(session.Open("{}"));
    ASSERT_TRUE(session.Handshake());
    ASSERT_EQ(session.listener.errors.size(), 1u);
    // The expected code comes from statusToError itself, so this checks that the status reaches
    // the table and its result reaches the listener, not the table's own values.
    EXPECT_EQ(session.listener.errors[0].second, statusToError(static_cast<uint32_t>(status), 0));
  }
}

TEST_F(StreamDeviceTest, FfmpegRtpReachesItsSessionAndTeardownFinishes) {
  MultitransSession device(port(), R"({"mode":"multitrans","auth":"digest","qop":"auth","user":"u","password":"p",)"
                                   R"("rtp":true,"channel":2,"seed":5})");
  ASSERT_TRUE(device.link.connected());
  auto& listener = device.listener;
  auto& handler = device.handler;
  auto& link = device.link;
  // Channel 2 belongs to session 3; with two different numbers, frames filed under their channel
  // by mistake would be missed below.
  listener.channelSessions[2] = 3;
  ASSERT_TRUE(device.Open("{}"));
  ASSERT_TRUE(device.Handshake());
  const auto rtp = Lines("stream-device rtp channel 2 frames ");
  ASSERT_EQ(rtp.size(), 1u);
  size_t frames = 0;
  char digest[65] = {};
  // The device's digest covers the RTP packets without the interleaved headers, so those must be
  // taken off before comparing.
  ASSERT_EQ(std::sscanf(rtp[0].c_str(), "%zu sha256 %64s", &frames, digest), 2);
  ASSERT_GT(frames, 20u);
  // Indexing creates the session's entry before any frame has come, so the reference can be used
  // in the condition that waits for frames.
  auto& session = listener.sessions[3];
  // A strict stream hands a frame out once the next unit's first bytes are
  // in, so the last one waits for the answer to TEARDOWN.
  ASSERT_TRUE(link.Run(handler, [&] { return session.parts.size() + 1 >= frames || !listener.errors.empty(); }));
  // Exactly one frame is still held back: with 30 frames sent, 29 must have arrived at this point.
  EXPECT_EQ(session.parts.size() + 1, frames);
  // The answer to this teardown supplies the bytes that release the last frame, and then the end
  // of the stream is reported.
  handler.SendEnd();
  ASSERT_TRUE(link.Run(
      handler, [&] { return listener.allFinished > 0 || !listener.errors.empty(); }, 8000));
  EXPECT_TRUE(listener.errors.empty());
  EXPECT_EQ(listener.handshakeDone, 1);
  EXPECT_EQ(session.contentTypes, 1);
  EXPECT_EQ(session.contentType, "video/rtp");
  // Frames arrive with their interleaved headers; the payloads are ffmpeg's packets.
  std::string payloads;
  size_t at = 0;
  for (int32_t size : session.parts) {
    // A part shorter than its four-byte header would make the subtraction below wrap round to a
    // huge length.
    ASSERT_GE(size, 4);
    EXPECT_EQ(session.bytes[at], '$');
    payloads.append(session.bytes, at + 4, static_cast<size_t>(size) - 4);
    at += static_cast<size_t>(size);
  }
  EXPECT_EQ(session.parts.size(), frames);
  EXPECT_EQ(test::sha256Hex(payloads), digest);
  ASSERT_EQ(listener.commands.size(), 1u);
  EXPECT_EQ(listener.commands[0].first, 5);
  EXPECT_EQ(Lines("stream-device teardown").size(), 1u);
}

}  // namespace
}  // namespace vmedia::transport
