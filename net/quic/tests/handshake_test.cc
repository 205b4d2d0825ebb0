/*
 * Runs whole handshakes between a client connection and a server role, in memory or over loopback,
 * and checks how each one ends. A Settings value becomes a context through contextFor, connect
 * makes the client, and the run helpers carry datagrams between the ends; a hook lets a test
 * watch, keep or alter them on the way. The failing cases cover ends that disagree, retries,
 * version negotiation, a changed Finished, a failing random source and missing settings. The last
 * test has the independent reference decode a capture.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "net/quic/tests/quic_peers.h"
#include "net/quic/tests/reference_runner.h"

namespace vnet::quic {
namespace {

using testing::configWithX962;
using testing::LoopbackPair;
using testing::runInMemory;
using testing::runOverLoopback;
using testing::ServerIdentity;
using testing::ServerRole;

// The two choices that both ends must share; the handshake does not complete when either differs.
struct Settings {
  uint16_t initialSuite;
  IdleTimeoutUnit unit;
};

// Builds a client context, or a server context when an identity is given, since the certificate
// and its key are set only then. The identity must outlive the call, not the context's use of the
// pointer.
QuicContext contextFor(const Settings& s, const ServerIdentity* identity = nullptr) {
  QuicContext c;
  c.initialSuite = s.initialSuite;
  // The initial suite has to be among the listed ones or connect refuses it, and the default list
  // lacks AES-128-GCM. The own suite stays listed because connect requires it too.
  if (s.initialSuite == kAes128GcmSuite) c.cipherSuites = {kOwnCipherSuite, kAes128GcmSuite};
  c.idleTimeoutUnit = s.unit;
  if (identity != nullptr) {
    c.certificates = {identity->certificate};
    c.signingKey = identity->key;
  }
  return c;
}

// Tests pick entries by index, so the order matters: 0 and 1 differ in the idle unit alone, 0 and
// 2 in the suite alone.
const Settings kAllSettings[] = {{kOwnCipherSuite, IdleTimeoutUnit::kSeconds},
                                 {kOwnCipherSuite, IdleTimeoutUnit::kMilliseconds},
                                 {kAes128GcmSuite, IdleTimeoutUnit::kSeconds},
                                 {kAes128GcmSuite, IdleTimeoutUnit::kMilliseconds}};

// The configuration override lasts as long as the fixture, so each test has the key-exchange
// settings that connect needs and leaves none behind.
class QuicHandshake : public ::testing::Test {
 protected:
  vutil::ScopedBuildConfigOverride config_{configWithX962()};
  ServerIdentity identity_;
};

TEST_F(QuicHandshake, CompletesInMemoryAndOverLoopbackForEverySetting) {
  for (const Settings& s : kAllSettings) {
    for (bool loopback : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "suite " << s.initialSuite << " unit " << static_cast<int>(s.unit)
                                        << (loopback ? " loopback" : " in memory"));
      std::unique_ptr<QuicConnection> client;
      ASSERT_EQ(QuicConnection::connect(contextFor(s), QuicConnection::kServerName, client), 0);
      // The flag asks the server role to answer with a Retry first; it is off here.
      ServerRole server(contextFor(s, &identity_), false);
      if (loopback) {
        LoopbackPair pair;
        ASSERT_TRUE(pair.ok());
        runOverLoopback(*client, server, pair);
      } else {
        runInMemory(*client, server);
      }
      ASSERT_NE(server.connection(), nullptr);
      EXPECT_TRUE(client->handshakeComplete()) << client->failure();
      EXPECT_TRUE(server.connection()->handshakeComplete()) << server.connection()->failure();
      // The same ten minutes appear as 600 or 600000 on the wire, because the parameter carries no
      // unit. That is why both ends must be set alike.
      const uint64_t idle = s.unit == IdleTimeoutUnit::kSeconds ? 600 : 600000;
      EXPECT_EQ(client->peerParameters().idleTimeout, idle);
      EXPECT_EQ(server.connection()->peerParameters().idleTimeout, idle);
      EXPECT_EQ(client->peerParameters().initialMaxData, 16777216u);
    }
  }
}

// Ends whose settings differ never agree: the client fails with the
// handshake time-out, not before it, and nothing crashes or loops.
TEST_F(QuicHandshake, EndsWithDifferentSettingsFailWithinTheTimeout) {
  vutil::ManualClock clock;
  vutil::ScopedClockOverride clockOverride(clock);
  // serverFailure: what the server role ends with (0: it never got a
  // packet it could open, so it has no connection).
  struct Case {
    const char* what;
    Settings client;
    Settings server;
    int32_t serverFailure;
  };
  // With different initial suites the server opens nothing and has no connection. With different
  // idle units the packets do open, so a server connection exists and fails in the handshake.
  const Case cases[] = {
      {"initial suites", kAllSettings[0], kAllSettings[2], 0},
      {"initial suites reversed", kAllSettings[2], kAllSettings[0], 0},
      {"idle units", kAllSettings[0], kAllSettings[1], vutil::kErrQuicHandshake},
      {"idle units reversed", kAllSettings[1], kAllSettings[0], vutil::kErrQuicHandshake},
  };
  for (const Case& c : cases) {
    std::unique_ptr<QuicConnection> client;
    ASSERT_EQ(QuicConnection::connect(contextFor(c.client), QuicConnection::kServerName, client), 0) << c.what;
    ServerRole server(contextFor(c.server, &identity_), false);
    runInMemory(*client, server);
    EXPECT_FALSE(client->handshakeComplete()) << c.what;
    // The time-out is 10000 ms: at 9999 the client must still be waiting, and one millisecond
    // later it must fail.
    clock.AdvanceMs(9999);
    Datagram out[16];
    size_t count = 16;
    EXPECT_EQ(client->send(out, count), 0) << c.what << ": failed before its time-out";
    clock.AdvanceMs(1);
    // The count holds the array's capacity going in and the number of datagrams coming out, so it
    // is set again before each call.
    count = 16;
    EXPECT_EQ(client->send(out, count), vutil::kErrQuicHandshakeTimeout) << c.what;
    EXPECT_EQ(count, 0u);
    if (server.connection() != nullptr) {
      EXPECT_FALSE(server.connection()->handshakeComplete()) << c.what;
      EXPECT_EQ(server.connection()->failure(), c.serverFailure) << c.what;
    } else {
      EXPECT_EQ(c.serverFailure, 0) << c.what;
    }
  }
}

TEST_F(QuicHandshake, ARetryIsFollowedOnceAndASecondIsIgnored) {
  std::unique_ptr<QuicConnection> client;
  ASSERT_EQ(QuicConnection::connect(contextFor(kAllSettings[0]), QuicConnection::kServerName, client), 0);
  ServerRole server(contextFor(kAllSettings[0], &identity_), true);
  int retriesSeen = 0;
  Datagram secondRetry;
  runInMemory(*client, server, [&](Datagram& d, bool fromClient) {
    // Keeps server datagrams whose first byte has its top four bits set, which marks a long header
    // of type Retry.
    if (fromClient || (d.bytes[0] & 0xf0) != 0xf0) return;
    // The first Retry is copied so that it can be delivered again once the handshake is over.
    if (++retriesSeen == 1) secondRetry = d;
  });
  EXPECT_EQ(server.retriesSent(), 1);
  EXPECT_TRUE(client->retryFollowed());
  ASSERT_TRUE(client->handshakeComplete()) << client->failure();
  ASSERT_TRUE(server.connection() && server.connection()->handshakeComplete());
  DecodedPacket again;
  ASSERT_GT(decodePacket(secondRetry.view(), QuicConnection::kCidLength, again), 0);
  // The client has already followed one Retry, so the repeat is ignored and the finished handshake
  // stays intact.
  EXPECT_EQ(client->receive(again), vutil::kErrQuicPacketIgnored);
  EXPECT_TRUE(client->handshakeComplete());
}

TEST_F(QuicHandshake, VersionNegotiationWithoutDraft18FailsTheConnect) {
  for (bool offersDraft18 : {false, true}) {
    std::unique_ptr<QuicConnection> client;
    ASSERT_EQ(QuicConnection::connect(contextFor(kAllSettings[0]), QuicConnection::kServerName, client), 0);
    Datagram d;
    WireWriter w(std::span<uint8_t>(d.bytes.data(), d.bytes.size()));
    const uint32_t without[] = {0xff000011, 1};
    const uint32_t with[] = {1, kQuicVersionDraft18};
    // The packet is addressed to the client's own connection ID, as a real answer to its Initial
    // would be.
    ASSERT_TRUE(
        writeVersionNegotiation(w, client->localCid(), ConnectionId::of(Bytes{1, 2, 3, 4}),
                                offersDraft18 ? std::span<const uint32_t>(with) : std::span<const uint32_t>(without)));
    DecodedPacket vn;
    ASSERT_GT(decodePacket(ByteView(d.bytes.data(), w.offset()), QuicConnection::kCidLength, vn), 0);
    // A list that contains the version already in use gives no reason to change, so it is ignored.
    // Without that version the client has nothing to fall back on and fails.
    EXPECT_EQ(client->receive(vn), offersDraft18 ? vutil::kErrQuicPacketIgnored : vutil::kErrQuicVersion);
  }
}

TEST_F(QuicHandshake, AWrongFinishedFailsTheHandshake) {
  std::unique_ptr<QuicConnection> client;
  ASSERT_EQ(QuicConnection::connect(contextFor(kAllSettings[0]), QuicConnection::kServerName, client), 0);
  ServerRole server(contextFor(kAllSettings[0], &identity_), false);
  bool tampered = false;
  // The own suite has no tag, so flipping the last byte of the server's
  // first flight changes its Finished and nothing refuses the packet: the
  // Finished check is what catches it.
  runInMemory(*client, server, [&](Datagram& d, bool fromClient) {
    // Changes a single server datagram; later ones pass untouched, so the failure can be traced to
    // that one bit.
    if (fromClient || tampered) return;
    tampered = true;
    d.bytes[d.length - 1] ^= 0x01;
  });
  EXPECT_TRUE(tampered);
  EXPECT_FALSE(client->handshakeComplete());
  EXPECT_EQ(client->failure(), vutil::kErrQuicFinished);
}

// The random source is a free function, so its counters live outside it. Both must be set before
// each connection that uses it.
int gRandomCalls = 0;
int gFailAtCall = 0;
bool failingRandom(uint8_t* out, size_t length) {
  // Fails at the chosen call and at each later one: with gFailAtCall at 3, calls 1 and 2 still
  // deliver bytes.
  if (++gRandomCalls >= gFailAtCall) return false;
  return opensslRandomBytes(out, length);
}

TEST_F(QuicHandshake, AFailingRandomSourceFailsTheHandshake) {
  // Calls 1 and 2 make the connection IDs, call 3 the ClientHello's random.
  for (int failAt : {1, 2, 3}) {
    gRandomCalls = 0;
    gFailAtCall = failAt;
    QuicContext context = contextFor(kAllSettings[0]);
    context.random = failingRandom;
    std::unique_ptr<QuicConnection> client;
    EXPECT_EQ(QuicConnection::connect(context, QuicConnection::kServerName, client), vutil::kErrQuicRandom) << failAt;
    // A failed connect must leave the caller without a half-made connection.
    EXPECT_EQ(client, nullptr);
  }
  // The server's random for its ServerHello.
  std::unique_ptr<QuicConnection> client;
  ASSERT_EQ(QuicConnection::connect(contextFor(kAllSettings[0]), QuicConnection::kServerName, client), 0);
  QuicContext serverContext = contextFor(kAllSettings[0], &identity_);
  serverContext.random = failingRandom;
  gRandomCalls = 0;
  // The client keeps its normal source, so the count covers the server's calls alone: the first
  // succeeds and the second fails.
  gFailAtCall = 2;  // after its connection ID
  ServerRole server(serverContext, false);
  runInMemory(*client, server);
  // The connection was accepted before the failing call, so the error is found in its failure code
  // and not in a missing connection.
  ASSERT_NE(server.connection(), nullptr);
  EXPECT_EQ(server.connection()->failure(), vutil::kErrQuicRandom);
  EXPECT_FALSE(client->handshakeComplete());
}

TEST_F(QuicHandshake, ConnectRefusesMissingSettings) {
  {
    // Starts from the fixture's working configuration and removes M alone. The inner scope ends
    // this override before the suite checks below, which would otherwise fail for the wrong
    // reason.
    vutil::BuildConfig empty = vutil::buildConfig();
    empty.quicX962M.clear();
    vutil::ScopedBuildConfigOverride noX962(empty);
    std::unique_ptr<QuicConnection> client;
    EXPECT_EQ(QuicConnection::connect(contextFor(kAllSettings[0]), QuicConnection::kServerName, client),
              vutil::kErrQuicKeyExchangeSettings);
  }
  QuicContext gcmNotListed = contextFor(kAllSettings[0]);
  gcmNotListed.initialSuite = kAes128GcmSuite;
  std::unique_ptr<QuicConnection> client;
  EXPECT_EQ(QuicConnection::connect(gcmNotListed, QuicConnection::kServerName, client), vutil::kErrQuicSuiteMissing);
  QuicContext ownNotListed = contextFor(kAllSettings[0]);
  // The initial suite is listed this time, so the refusal is due to the own suite being absent.
  ownNotListed.cipherSuites = {kAes128GcmSuite};
  ownNotListed.initialSuite = kAes128GcmSuite;
  EXPECT_EQ(QuicConnection::connect(ownNotListed, QuicConnection::kServerName, client), vutil::kErrQuicSuiteMissing);
}

// The independent reference decodes a capture of the first flights.
TEST_F(QuicHandshake, TheReferenceDecodesACaptureOfTheFirstFlights) {
  for (const char* suite : {"own", "gcm"}) {
    SCOPED_TRACE(suite);
    const Settings s = std::string(suite) == "own" ? kAllSettings[0] : kAllSettings[2];
    const std::string path =
        (std::filesystem::current_path() / (std::string("quic_first_flights_") + suite + ".pcap")).string();
    std::unique_ptr<QuicConnection> client;
    ASSERT_EQ(QuicConnection::connect(contextFor(s), QuicConnection::kServerName, client), 0);
    ServerRole server(contextFor(s, &identity_), false);
    {
      // The writer lives in its own scope so that it is destroyed before the reference reads the
      // file.
      testing::PcapWriter pcap(path);
      runInMemory(*client, server, [&](Datagram& d, bool fromClient) { pcap.write(d, fromClient); });
    }
    ASSERT_TRUE(client->handshakeComplete());
    // With M, G and P the reference derives the handshake keys itself and
    // opens the Handshake packets too.
    const vutil::BuildConfig config = vutil::buildConfig();
    // The client's exponent P and the server's share from the capture are enough to compute the
    // secret, so Q is not passed.
    const std::string out = testing::runReference("decode " + path + " " + suite + " " + config.quicX962M + " " +
                                                  config.quicX962G + " " + config.quicX962P);
    // Parsing empty text would throw, so a reference that printed nothing is reported here first.
    ASSERT_FALSE(out.empty());
    const nlohmann::json report = nlohmann::json::parse(out);
    const auto& first = report["datagrams"][0];
    EXPECT_EQ(first["from"], "client");
    EXPECT_EQ(first["size"], 1264);
    EXPECT_EQ(first["packets"][0]["type"], "Initial");
    EXPECT_EQ(first["packets"][0]["version"], kQuicVersionDraft18);
    EXPECT_EQ(first["packets"][0]["pn"], 0);
    EXPECT_EQ(first["packets"][0]["pn_length"], 2);
    // Sixteen hex digits are an eight-byte connection ID.
    EXPECT_EQ(first["packets"][0]["dcid"].get<std::string>().size(), 16u);
    const auto& ch = report["client_hello"];
    const std::vector<int> expectedSuites =
        s.initialSuite == kOwnCipherSuite ? std::vector<int>{0x003d} : std::vector<int>{0x003d, 0x1301};
    EXPECT_EQ(ch["cipher_suites"].get<std::vector<int>>(), expectedSuites);
    EXPECT_EQ(ch["supported_groups"].get<std::vector<int>>(), std::vector<int>{0x0017});
    // The group number is the one TLS assigns to secp256r1, but the share is nine bytes long,
    // where an uncompressed point on that curve takes 65.
    EXPECT_EQ(ch["key_share"]["group"], 0x0017);
    EXPECT_EQ(ch["key_share"]["share"].get<std::string>().size(), 18u) << "a 9-byte share";
    EXPECT_EQ(ch["key_share"]["share"].get<std::string>().substr(16), "00");
    EXPECT_EQ(ch["supported_versions"].get<std::vector<int>>(), std::vector<int>{0x0304});
    EXPECT_EQ(ch["server_name"], "quicly_host");
    const auto& tp = ch["transport_parameters"];
    EXPECT_EQ(tp["initial_version"], kQuicVersionDraft18);
    // Parameters are keyed by their number as text. Number 1 is the idle time-out, 600 because
    // both chosen settings count in seconds.
    EXPECT_EQ(tp["params"]["1"], 600);
    EXPECT_EQ(tp["params"]["4"], 16777216);
    EXPECT_EQ(tp["params"]["5"], 1048576);
    EXPECT_EQ(tp["params"]["6"], 1048576);
    EXPECT_EQ(tp["params"]["7"], 1048576);
    EXPECT_EQ(tp["params"]["8"], 100);
    EXPECT_EQ(tp["params"]["9"], 0);
    EXPECT_EQ(report["server_hello"]["cipher_suite"], 0x003d);
    // These are the TLS 1.3 message types in order: EncryptedExtensions, Certificate,
    // CertificateVerify and Finished. The client answers with a Finished alone.
    EXPECT_EQ(report["server_handshake_messages"].get<std::vector<int>>(), (std::vector<int>{8, 11, 15, 20}));
    EXPECT_EQ(report["client_handshake_messages"].get<std::vector<int>>(), std::vector<int>{20});
    EXPECT_EQ(report["server_finished_verified"], true);
    EXPECT_EQ(report["client_finished_verified"], true);
    std::printf("%s: %s\n", suite, out.c_str());
  }
}

}  // namespace
}  // namespace vnet::quic
