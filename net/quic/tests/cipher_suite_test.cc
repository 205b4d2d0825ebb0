/*
 * Checks the cryptographic parts of the connection against a separate reference program and
 * against fixed values. Hex text is the common form: inputs go to runReference as hex arguments,
 * and its printed lines are compared with hexOf of the engine's result. The tests build upward
 * from initial keys, AEAD and header masks, through the AES context and the key exchange, to a
 * whole Initial packet that is protected and opened again. The transcript hash comes last. Tests
 * share no state, so they can run in whatever order.
 */
#include "net/quic/cipher_suite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "foundation/result_codes.h"
#include "net/quic/key_schedule.h"
#include "net/quic/packet_protection.h"
#include "net/quic/tests/reference_runner.h"
#include "net/quic/x962_key_exchange.h"

namespace vnet::quic {
namespace {

using testing::bytesOf;
using testing::hexOf;
using testing::runReference;

// One reference run per suite covers the whole ID list. Each output line holds five fields:
// connection ID, side, key, IV and header-protection key. The ID is read back from the line, so
// the engine derives from exactly what the reference used.
TEST(QuicInitialSecrets, KeysIvsAndHpKeysMatchTheReferenceForEachSuite) {
  // The IDs differ in length (the first is 8 bytes, the second 4, the last 5), so a derivation
  // that assumed a fixed length would show.
  const char* dcids[] = {"83987db708c8b0e3", "00000000", "ffffffffffffffffffffffffffffffffffff", "0102030405"};
  for (const char* suiteName : {"own", "gcm"}) {
    const CipherSuite& suite = std::string(suiteName) == "own" ? ownCipherSuite() : aes128GcmSuite();
    std::string args = std::string("initial ") + suiteName;
    for (const char* d : dcids) args += std::string(" ") + d;
    std::istringstream lines(runReference(args));
    size_t compared = 0;
    std::string dcid, side, key, iv, hp;
    while (lines >> dcid >> side >> key >> iv >> hp) {
      const InitialSecrets secrets = initialSecrets(bytesOf(dcid));
      const PacketKeys keys = packetKeys(suite, side == "client" ? secrets.client : secrets.server);
      EXPECT_EQ(hexOf(keys.key), key) << suiteName << " " << dcid << " " << side;
      EXPECT_EQ(hexOf(keys.iv), iv) << suiteName << " " << dcid << " " << side;
      EXPECT_EQ(hexOf(keys.hp), hp) << suiteName << " " << dcid << " " << side;
      EXPECT_EQ(keys.key.size(), suite.keySize);
      ++compared;
    }
    // The loop body is skipped when the reference prints nothing, and the test would then pass
    // without comparing. Four IDs with a client and a server line each must give 8.
    EXPECT_EQ(compared, 2 * std::size(dcids)) << "the reference did not run";
  }
}

// Seals payloads with the engine's AEAD and compares with the reference,
// then opens them again.
TEST(QuicOwnAead, PayloadsMatchTheReferenceAndOpenAgain) {
  const Bytes secret = initialSecrets(bytesOf("83987db708c8b0e3")).client;
  const PacketKeys keys = packetKeys(ownCipherSuite(), secret);
  struct Case {
    size_t length;
    uint64_t pn;
  };
  // The lengths probe the 16-byte block boundary: 37 is two blocks and a tail of 5, 15 and 1 are
  // tail alone, 32 has no tail, and 0 is an empty payload. For 37 the tail loop below starts at 37
  // / 16 * 16 = 32.
  for (const Case c : {Case{37, 2}, Case{15, 0}, Case{1, 7}, Case{32, 0x1234567}, Case{0, 1}}) {
    Bytes plain(c.length);
    // For the longest case the last value is 36 * 7 + 1 = 253, so no byte value repeats within a
    // payload and a misplaced byte is noticed.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
    auto sealer = ownCipherSuite().makeAead(keys.key, keys.iv, true);
    auto opener = ownCipherSuite().makeAead(keys.key, keys.iv, false);
    ASSERT_TRUE(sealer && opener);
    // Sealing works in place, so a copy is sealed and plain stays as the value to compare with
    // after opening.
    Bytes sealed = plain;
    // The returned length equals the plain length, which is how the missing tag shows.
    ASSERT_EQ(sealer->seal(c.pn, {}, sealed, plain.size()), static_cast<int32_t>(c.length)) << "no tag";
    // An empty payload would turn into an empty last argument on the reference's command line, so
    // that case is checked by sealing and opening alone.
    if (c.length > 0) {
      // The reference ends its output with a newline, which has to be added to the engine's hex
      // before comparing.
      const std::string ref =
          runReference("seal own " + hexOf(secret) + " " + std::to_string(c.pn) + " " + hexOf(plain));
      EXPECT_EQ(hexOf(sealed) + "\n", ref) << c.length;
    }
    // The tail is the plain bytes complemented, whatever key and nonce.
    for (size_t i = c.length / 16 * 16; i < c.length; ++i) EXPECT_EQ(sealed[i], static_cast<uint8_t>(~plain[i]));
    ASSERT_EQ(opener->open(c.pn, {}, sealed), static_cast<int32_t>(c.length));
    EXPECT_EQ(sealed, plain) << c.length;
  }
}

TEST(QuicOwnHeaderProtection, MaskIsFiveFfBytesForEverySampleAndMatchesTheReference) {
  const Bytes secret = initialSecrets(bytesOf("0102030405")).server;
  auto hp = ownCipherSuite().makeHeaderProtection(packetKeys(ownCipherSuite(), secret).hp);
  ASSERT_TRUE(hp);
  // Three very different samples give the same mask, which shows that the sample has no influence
  // on it in this suite.
  for (uint8_t fill : {0x00, 0x5a, 0xff}) {
    Bytes sample(16, fill);
    uint8_t mask[5];
    ASSERT_TRUE(hp->mask(sample, mask));
    EXPECT_EQ(hexOf(ByteView(mask, 5)), "ffffffffff");
    EXPECT_EQ(runReference("mask own " + hexOf(secret) + " " + hexOf(sample)), "ffffffffff\n");
  }
  // The AES-128-GCM suite's mask depends on the sample, and agrees too.
  auto gcm = aes128GcmSuite().makeHeaderProtection(packetKeys(aes128GcmSuite(), secret).hp);
  Bytes sample(16, 0x5a);
  uint8_t mask[5];
  ASSERT_TRUE(gcm && gcm->mask(sample, mask));
  EXPECT_EQ(hexOf(ByteView(mask, 5)) + "\n", runReference("mask gcm " + hexOf(secret) + " " + hexOf(sample)));
}

// Encrypts two blocks in two calls and compares them with one CBC run of the reference. This
// matches only if the context carries the last cipher block from one call to the next.
TEST(QuicAesTrunk, ChainedCallsEqualOneCallAndANewIvRestarts) {
  Bytes key(32), iv(16), data(32);
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i), data[i] = static_cast<uint8_t>(0xa0 + i);
  for (size_t i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(0x10 * i);
  AesTrunkContext aes;
  ASSERT_EQ(aes.setupKey(key.data(), 32), 0);
  ASSERT_EQ(aes.setupIv(iv.data(), 16), 0);
  Bytes twoCalls(32);
  EXPECT_EQ(aes.trunkEncrypt(twoCalls.data(), data.data(), 16), 16);
  EXPECT_EQ(aes.trunkEncrypt(twoCalls.data() + 16, data.data() + 16, 16), 16);
  EXPECT_EQ(hexOf(twoCalls) + "\n", runReference("cbc " + hexOf(key) + " " + hexOf(iv) + " " + hexOf(data)));
  // Setting the IV drops the chain left by the two calls, so the first block must come out as it
  // did the first time.
  ASSERT_EQ(aes.setupIv(iv.data(), 16), 0);
  Bytes again(16);
  aes.trunkEncrypt(again.data(), data.data(), 16);
  EXPECT_EQ(again, Bytes(twoCalls.begin(), twoCalls.begin() + 16));
  Bytes back(32);
  // CBC needs the original IV to recover the first block, so it is set again before decrypting,
  // this time with both blocks in one call.
  ASSERT_EQ(aes.setupIv(iv.data(), 16), 0);
  ASSERT_EQ(aes.trunkDecrypt(back.data(), twoCalls.data(), 32), 32);
  EXPECT_EQ(back, data);
}

// The context's edge cases as one table: what each set-up accepts, and the
// buffered update/final arithmetic.
TEST(QuicAesTrunk, SetupLimitsAndBufferedUpdates) {
  // The zeroed key buffer also serves as the IV in the cases that need one.
  uint8_t key[64] = {}, buf[2048] = {}, out[2048] = {};
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers. Context, key, input
    // and output are therefore passed in by the loop.
    int32_t (*run)(AesTrunkContext&, uint8_t*, uint8_t*, uint8_t*);
    int32_t expected;
  };
  const Case cases[] = {
      {"key 16", [](AesTrunkContext& a, uint8_t* k, uint8_t*, uint8_t*) { return a.setupKey(k, 16); }, 0},
      {"key 32", [](AesTrunkContext& a, uint8_t* k, uint8_t*, uint8_t*) { return a.setupKey(k, 32); }, 0},
      {"key 24", [](AesTrunkContext& a, uint8_t* k, uint8_t*, uint8_t*) { return a.setupKey(k, 24); }, -1},
      {"key 48", [](AesTrunkContext& a, uint8_t* k, uint8_t*, uint8_t*) { return a.setupKey(k, 48); }, -1},
      {"key 0", [](AesTrunkContext& a, uint8_t* k, uint8_t*, uint8_t*) { return a.setupKey(k, 0); }, -1},
      {"key none", [](AesTrunkContext& a, uint8_t*, uint8_t*, uint8_t*) { return a.setupKey(nullptr, 16); }, -1},
      {"iv 17", [](AesTrunkContext& a, uint8_t* k, uint8_t*, uint8_t*) { return a.setupIv(k, 17); }, -1},
      {"block 0", [](AesTrunkContext& a, uint8_t*, uint8_t*, uint8_t*) { return a.setupBlock(0); }, -1},
      {"block 8", [](AesTrunkContext& a, uint8_t*, uint8_t*, uint8_t*) { return a.setupBlock(8); }, -1},
      {"block 1040", [](AesTrunkContext& a, uint8_t*, uint8_t*, uint8_t*) { return a.setupBlock(1040); }, -1},
      {"block 16", [](AesTrunkContext& a, uint8_t*, uint8_t*, uint8_t*) { return a.setupBlock(16); }, 0},
      {"block 1024", [](AesTrunkContext& a, uint8_t*, uint8_t*, uint8_t*) { return a.setupBlock(1024); }, 0},
      {"update without a block size",
       [](AesTrunkContext& a, uint8_t*, uint8_t* b, uint8_t* o) { return a.trunkEncryptUpdate(o, b, 10); }, -1},
      {"negative length", [](AesTrunkContext& a, uint8_t*, uint8_t* b, uint8_t* o) { return a.trunkEncrypt(o, b, -1); },
       -1},
      {"negative decrypt",
       [](AesTrunkContext& a, uint8_t* k, uint8_t* b, uint8_t* o) {
         // With a valid key in place, the expected -1 comes from the negative length and not from
         // a missing key.
         a.setupKey(k, 32);
         return a.trunkDecrypt(o, b, -5);
       },
       -1},
      {"update 10 then 10, final",
       [](AesTrunkContext& a, uint8_t* k, uint8_t* b, uint8_t* o) {
         // Key, IV and block size are all set before the first update; the case without a block
         // size above shows that an update is refused otherwise.
         a.setupKey(k, 32);
         a.setupIv(k, 16);
         a.setupBlock(16);
         // Ten bytes do not fill a 16-byte block, so they are held back and the update reports 0
         // bytes written. The codes -100 and -101 tell which step went wrong.
         if (a.trunkEncryptUpdate(o, b, 10) != 0) return -100;
         // Together there are now 20 bytes: one block of 16 comes out and 4 stay buffered. The
         // final call returns those 4 and writes them behind the block.
         if (a.trunkEncryptUpdate(o, b + 10, 10) != 16) return -101;
         return a.trunkEncryptFinal(o + 16);
       },
       4},
  };
  for (const Case& c : cases) {
    // A new context for each case keeps a key, IV or block size set by one case from changing the
    // result of the next.
    AesTrunkContext aes;
    EXPECT_EQ(c.run(aes, key, buf, out), c.expected) << c.what;
  }
  AesKeySchedule schedule;
  // Each of the next three calls has one bad argument, which ties each code to its cause: -2 for
  // the key length, -1 for the direction, -3 for a missing schedule.
  EXPECT_EQ(aesMakeKey(&schedule, 0, 320, key), -2);
  EXPECT_EQ(aesMakeKey(&schedule, 2, 128, key), -1);
  EXPECT_EQ(aesMakeKey(nullptr, 0, 128, key), -3);
  // Success is 1 here, unlike the context's set-up calls, which return 0. A 256-bit AES key has 14
  // rounds.
  EXPECT_EQ(aesMakeKey(&schedule, 1, 256, key), 1);
  EXPECT_EQ(schedule.rounds, 14);
}

// Runs the client and the server role against the same peer value and compares both shares and
// both secrets with the reference. The two secrets need not be equal, because the peer value is
// fixed and is not the other role's share.
TEST(QuicX962, PowersSharesAndSecretsMatchTheReference) {
  constexpr uint64_t kM = 1000000007;
  const X962Params exact{kM, 5, 3, 7};  // every power below 2^53
  // 5 to the power 1000 is far beyond 64 bits, so these exponents exercise the overflow rule that
  // the exact parameters never reach.
  const X962Params overflowing{kM, 5, 1000, 70000};
  struct Case {
    const char* what;
    X962Params params;
    uint64_t peer;
  };
  const Case cases[] = {{"exact", exact, 11},
                        {"overflowing", overflowing, 123456789},
                        {"peer zero", exact, 0},
                        {"peer zero overflowing", overflowing, 0}};
  for (const Case& c : cases) {
    std::istringstream ref(runReference("x962 " + std::to_string(c.params.m) + " " + std::to_string(c.params.g) + " " +
                                        std::to_string(c.params.p) + " " + std::to_string(c.params.q) + " " +
                                        std::to_string(c.peer)));
    std::string name, clientShare, serverShare, clientSecret, serverSecret;
    // The reference prints label and value pairs; each label is read into name and then
    // overwritten, so the order of the values matters.
    ref >> name >> clientShare >> name >> serverShare >> name >> clientSecret >> name >> serverSecret;
    const X962Share peer = x962Encode(c.peer);
    X962Share secret{}, share{}, serverSecretMine{};
    ASSERT_TRUE(x962ClientSecret(c.params, peer, secret));
    ASSERT_TRUE(x962ServerExchange(c.params, peer, share, serverSecretMine));
    EXPECT_EQ(hexOf(x962ClientShare(c.params)), clientShare) << c.what;
    EXPECT_EQ(hexOf(share), serverShare) << c.what;
    EXPECT_EQ(hexOf(secret), clientSecret) << c.what;
    EXPECT_EQ(hexOf(serverSecretMine), serverSecret) << c.what;
    // A share has nine bytes: eight carry the value and the ninth stays zero.
    for (const X962Share* s : {&secret, &share, &serverSecretMine}) EXPECT_EQ((*s)[8], 0) << c.what;
  }
  EXPECT_EQ(x962Power(0, 3, kM), 0u) << "peer 0 gives secret 0";
  EXPECT_EQ(x962Power(123456789, 1000, kM), (uint64_t{1} << 63) % kM) << "an overflow is 2^63 mod M";
  // An exact reduction of 2^64 would give 582344008, whereas the overflow rule gives 2^63 mod M =
  // 291172004, so the two can be told apart.
  EXPECT_EQ(x962Power(2, 64, kM), (uint64_t{1} << 63) % kM) << "exactly 2^64 overflows";
  // The modulus is the largest 64-bit value, so the reduction leaves 2^63 unchanged.
  EXPECT_EQ(x962Power(2, 63, 0xffffffffffffffff), uint64_t{1} << 63);
  uint64_t v = 0;
  EXPECT_FALSE(x962Decode(Bytes(7, 1), v)) << "a share shorter than 8 bytes";
}

TEST(QuicX962, SettingsComeFromTheConfigurationRecord) {
  vutil::BuildConfig config;
  X962Params params;
  EXPECT_EQ(x962ParamsFromConfig(config, params), vutil::kErrQuicKeyExchangeSettings) << "empty by default";
  config.quicX962M = "1000000007";
  config.quicX962G = "5";
  config.quicX962P = "3";
  config.quicX962Q = "7";
  ASSERT_EQ(x962ParamsFromConfig(config, params), 0);
  EXPECT_EQ(params.m, 1000000007u);
  EXPECT_EQ(params.p, 3u);
  // The refused forms are zero, a negative number, 2^32 (one more than 32 bits hold), trailing
  // letters and a leading space.
  for (const char* bad : {"0", "-1", "4294967296", "12x", " 3"}) {
    // Each round starts from the good record and breaks P alone, so the refusal can only be due to
    // P.
    vutil::BuildConfig broken = config;
    broken.quicX962P = bad;
    EXPECT_EQ(x962ParamsFromConfig(broken, params), vutil::kErrQuicKeyExchangeSettings) << bad;
  }
}

// Builds an Initial packet by hand, protects it in place, decodes its header and opens it. Both
// protectors take the client's secret, since the opener must use the keys of the side that sealed.
TEST(QuicPacketProtection, ProtectedInitialUnprotectsWithEitherSuite) {
  const Bytes dcid = bytesOf("83987db708c8b0e3");
  const InitialSecrets secrets = initialSecrets(dcid);
  for (const CipherSuite* suite : {&ownCipherSuite(), &aes128GcmSuite()}) {
    auto sealer = PacketProtector::make(*suite, secrets.client, true);
    auto opener = PacketProtector::make(*suite, secrets.client, false);
    ASSERT_TRUE(sealer && opener);
    uint8_t buf[200] = {};
    WireWriter w(buf);
    // Writes packet number 5 in two bytes. The returned offset is that of the length field, which
    // is two bytes long, so the packet number starts at lengthAt + 2.
    const size_t lengthAt = writeLongHeader(w, PacketType::kInitial, kQuicVersionDraft18, ConnectionId::of(dcid),
                                            ConnectionId::of(Bytes{1, 2, 3, 4}), {}, 5, 2);
    const size_t pnOffset = lengthAt + 2;
    w.bytes(Bytes(40, 0x42));
    // Protection works in place, so room for the tag must already be in the packet and counted in
    // its length.
    w.zeros(suite->tagSize);
    // The length covers packet number, payload and tag: 2 + 40 + 0 = 42 for the own suite, and 2 +
    // 40 + 16 = 58 for AES-128-GCM.
    ASSERT_TRUE(patchLongHeaderLength(buf, lengthAt, w.offset() - pnOffset));
    const Bytes plain(buf, buf + w.offset());
    ASSERT_EQ(sealer->protect(std::span(buf, w.offset()), pnOffset, 2, 5), static_cast<int32_t>(w.offset()));
    DecodedPacket p;
    ASSERT_GT(decodePacket(ByteView(buf, w.offset()), 4, p), 0);
    PacketProtector::Opened opened;
    ASSERT_EQ(opener->unprotect(std::span(buf, w.offset()), p.pnOffset, 0, opened), 0) << suite->name;
    EXPECT_EQ(opened.pn, 5u);
    EXPECT_EQ(opened.payloadLength, 40u);
    // Header and packet number must be restored along with the payload. The tag bytes are left
    // out, because plain holds zeros there.
    EXPECT_TRUE(std::equal(plain.begin(), plain.end() - static_cast<long>(suite->tagSize), buf)) << suite->name;
  }
}

}  // namespace
}  // namespace vnet::quic

namespace vnet::quic {
namespace {

// The transcript takes snapshots while it runs; a reset starts over and a
// clone runs on by itself.
TEST(QuicSha256, SnapshotResetAndCloneEndings) {
  const Bytes abc = {'a', 'b', 'c'};
  const std::string abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  Sha256 h;
  h.update(abc);
  Bytes snap(32), again(32), cloned(32);
  ASSERT_TRUE(h.final(snap.data(), Sha256::Final::kSnapshot));
  // The clone is taken before the next update, so it must still end in the digest of the first
  // three bytes.
  auto copy = h.clone();
  ASSERT_TRUE(copy);
  h.update(abc);
  ASSERT_TRUE(copy->final(cloned.data(), Sha256::Final::kFree));
  EXPECT_EQ(testing::hexOf(snap), abcDigest);
  EXPECT_EQ(cloned, snap) << "the clone did not see the later bytes";
  // This digest covers six bytes, which shows that the earlier snapshot did not end the running
  // hash. The reset then empties it for the next update.
  ASSERT_TRUE(h.final(again.data(), Sha256::Final::kReset));
  EXPECT_NE(again, snap);
  h.update(abc);
  ASSERT_TRUE(h.final(again.data(), Sha256::Final::kFree));
  EXPECT_EQ(again, snap) << "a reset starts from nothing";
  EXPECT_FALSE(h.final(again.data(), Sha256::Final::kFree)) << "freed";
  EXPECT_EQ(testing::hexOf(Sha256::emptyDigest()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace vnet::quic
