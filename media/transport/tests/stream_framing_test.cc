// The framings over in-memory rings with a recording listener: the wire
// cases of multipart and MULTITRANS, the control blocks, the stream key
// against the openssl command line.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "foundation/md5.h"
#include "foundation/result_codes.h"
#include "media/transport/http_handler.h"
#include "media/transport/multipart_handler.h"
#include "media/transport/multitrans_handler.h"
#include "media/transport/stream_auth.h"
#include "media/transport/stream_key_exchange.h"
#include "media/transport/tests/framing_doubles.h"
#include "tests/support/split_feed.h"

// GCC sees the replaced operator delete free what operator new returned
// and takes it for a mismatch; both sides are malloc and free here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// The largest single allocation since the last reset, to show that a
// peer's length is refused before anything is sized from it. ThreadSanitizer's
// runtime defines the global operator new itself, so under it the count is
// not kept and the check is left out.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEL_NO_ALLOCATION_COUNT 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
// GCC announces ThreadSanitizer through this macro, while clang answers through __has_feature
// above; both lead to the same switch.
#define ZEL_NO_ALLOCATION_COUNT 1
#endif

namespace {
// Atomic because operator new may run on any thread of the process, not only on the test's own.
std::atomic<size_t> gLargestAllocation{0};
#if defined(ZEL_NO_ALLOCATION_COUNT)
constexpr bool kCountsAllocations = false;
#else
constexpr bool kCountsAllocations = true;
#endif
}  // namespace

#if !defined(ZEL_NO_ALLOCATION_COUNT)
// Replaces the allocation function of the whole test program, so allocations made inside the
// handlers and the standard library count too.
void* operator new(size_t size) {
  size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
  // Raises the maximum without a lock: a failed exchange loads the current value into seen, and
  // the loop ends as soon as the stored value is at least size.
  while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size)) {
  }
  // A request for 0 bytes must still yield a valid pointer, which malloc(0) does not promise, so
  // it asks for 1.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The memory comes from malloc, so the matching delete has to be replaced as well; the sized form
// below does the same and has no use for the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif

namespace vmedia::transport {
namespace {

using test::drain;
using test::makeRing;
using test::RecordingListener;

constexpr int32_t kUnparsable = vutil::kErrStreamUnparsable;
constexpr int32_t kCipher = vutil::kErrStreamCipher;

// Each header line must bring its own CR LF; the one added after them makes the blank line that
// ends the block. The trailer can be changed to build parts without the usual line end after the
// body.
std::string part(const std::string& boundary, const std::string& headers, const std::string& body,
                 const std::string& trailer = "\r\n") {
  return "--" + boundary + "\r\n" + headers + "\r\n" + body + trailer;
}

// The Content-Length is taken from the body, so these parts are well formed unless extra spoils
// them. Lines in extra stand before Content-Length and must end in CR LF.
std::string mediaPart(int session, const std::string& body, const std::string& extra = "") {
  return part("bnd",
              "X-Session-Id: " + std::to_string(session) + "\r\nContent-Type: video/h264\r\n" + extra +
                  "Content-Length: " + std::to_string(body.size()) + "\r\n",
              body);
}

// Writes the bytes through an exact-size heap copy, so that a read past
// them is caught by the address sanitizer.
void put(vutil::container::SystemBuffer& ring, const std::string& bytes) {
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  // Write answers true when the bytes do not fit, so a ring too small for the case fails here and
  // not later in a puzzling comparison.
  ASSERT_FALSE(ring.Write(copy.data(), static_cast<int>(copy.size())));
}

// Puts the stream into the ring in the pieces of a split and runs the
// handler `rounds` times after each piece and after the last; a handler
// that reported an error is given nothing more, as its owner stops it.
template <class Handler>
void feed(Handler& handler, const RecordingListener& listener, vutil::container::SystemBuffer& ring,
          const std::string& stream, zeltest::Split split, int rounds) {
  const std::vector<uint8_t> copy(stream.begin(), stream.end());
  auto run = [&] {
    for (int i = 0; i < rounds && listener.errors.empty(); ++i) handler.ProcessRecv();
  };
  zeltest::feedInPieces(
      copy.data(), copy.size(), split,
      [&](const uint8_t* bytes, size_t n) -> size_t {
        // After an error everything is claimed as taken, so the feeding comes to its end without
        // giving the handler more bytes.
        if (!listener.errors.empty()) return n;
        // Offers no more than the ring can hold; the count returned says how much was taken. The
        // lower bound of 0 keeps a negative free space from turning into a huge unsigned number.
        const size_t k = std::min(n, static_cast<size_t>(std::max(ring.FreeSpace(), 0)));
        if (k > 0) {
          EXPECT_FALSE(ring.Write(bytes, static_cast<int>(k)));
        }
        return k;
      },
      run, 7, 97);
  run();
}

// The frames a session took whole, interleaved header included.
std::vector<std::string> framesOf(const RecordingListener::Session& session) {
  // The session keeps one long string and the size of each delivery; walking through the sizes
  // gives back the single frames. This holds only where each delivery was one whole frame.
  std::vector<std::string> frames;
  size_t at = 0;
  for (int32_t size : session.parts) {
    frames.push_back(session.bytes.substr(at, static_cast<size_t>(size)));
    at += static_cast<size_t>(size);
  }
  return frames;
}

// Output is collected with its length and not as C strings, because ciphertext may contain zero
// bytes. If the command cannot be started the result is empty.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// MD5 and AES-128-CBC as the openssl command line computes them.
std::string opensslMd5Hex(const std::string& text) {
  // printf '%s' adds no newline, which would change the digest. With -r the hex digest stands
  // first in the output, so its 32 digits can be cut off the front. The text is put in single
  // quotes and must contain none.
  std::string out = run("printf '%s' '" + text + "' | openssl dgst -md5 -r");
  return out.substr(0, 32);
}
std::string opensslEncrypt(const std::string& keyHex, const std::string& ivHex, const std::string& plain) {
  // One file per process and call: ctest runs this suite's tests as
  // parallel processes, which would otherwise overwrite each other's input.
  static int calls = 0;
  const std::string path =
      ::testing::TempDir() + "/framing_plain_" + std::to_string(::getpid()) + "_" + std::to_string(++calls) + ".bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(plain.data(), 1, plain.size(), f);
  std::fclose(f);
  // The -K and -iv options take hex, which is the form opensslMd5Hex returns. Openssl adds PKCS#7
  // padding by itself, so the output is a whole number of 16-byte blocks.
  std::string cipher = run("openssl enc -aes-128-cbc -K " + keyHex + " -iv " + ivHex + " -in " + path);
  std::remove(path.c_str());
  return cipher;
}

// A handler over two in-memory rings. The listener is declared before the handler, which keeps a
// pointer to it. The boundary set here is the one mediaPart writes, while the constructor's
// boundary is used for outgoing parts.
struct MultipartFixture {
  explicit MultipartFixture(int ringSize = 65536, bool acknowledge = false)
      : recv(makeRing(ringSize)), send(makeRing(65536)), handler("--client-stream-boundary--", &listener, acknowledge) {
    handler.SetRecvBuffer(recv);
    handler.SetSendBuffer(send);
    handler.SetBoundary("bnd");
  }
  RecordingListener listener;
  std::shared_ptr<vutil::container::SystemBuffer> recv;
  std::shared_ptr<vutil::container::SystemBuffer> send;
  MultipartHandler handler;
};

// ---- multipart wire cases ----

struct WireCase {
  const char* name;
  std::string stream;
  // All bytes of a session joined together, whatever the sizes in which they were delivered, so
  // one expectation serves every split.
  std::map<int32_t, std::string> delivered;
  std::vector<std::pair<int32_t, int32_t>> errors;
};

TEST(MultipartWireTest, CasesDeliverWhatTheStreamCarries) {
  // These four strings sit on either side of two limits: a header name may have 63 characters and
  // a value 255. The padded values still begin with 7, so a reader that cut the long one off would
  // deliver to session 7 instead of -1.
  const std::string name63(63, 'N');
  const std::string name64(64, 'N');
  const std::string pad255 = "7" + std::string(254, ' ');
  const std::string pad256 = "7" + std::string(255, ' ');
  const std::vector<WireCase> cases = {
      {"a name of 63 characters is a header", mediaPart(1, "abc", name63 + ": x\r\n"), {{1, "abc"}}, {}},
      {"a name of 64 characters resets the parser",
       mediaPart(1, "lost", name64 + ": x\r\n") + mediaPart(2, "kept"),
       {{2, "kept"}},
       {}},
      {"a value of 255 characters is read",
       part("bnd", "X-Session-Id: " + pad255 + "\r\nContent-Type: video/h264\r\nContent-Length: 2\r\n", "ok"),
       {{7, "ok"}},
       {}},
      {"a value of 256 characters is taken as empty",
       part("bnd", "X-Session-Id: " + pad256 + "\r\nContent-Type: video/h264\r\nContent-Length: 2\r\n", "ok"),
       {{-1, "ok"}},
       {}},
      {"X-If-Encrypt 0 and 2 are plain",
       mediaPart(1, "zero", "X-If-Encrypt: 0\r\n") + mediaPart(1, "two", "X-If-Encrypt: 2\r\n"),
       {{1, "zerotwo"}},
       {}},
      {"X-If-Encrypt 1 needs the key exchange",
       mediaPart(1, "0123456789abcdef", "X-If-Encrypt: 1\r\n"),
       {},
       {{1, kCipher}}},
      {"garbage before a delimiter is dropped", "junk\r\n--bn" + mediaPart(3, "x"), {{3, "x"}}, {}},
      {"scan mode cuts a short body at the next delimiter",
       part("bnd", "X-Session-Id: 4\r\nContent-Type: video/h264\r\nContent-Length: 100\r\n", "short", "") +
           mediaPart(4, std::string(200, 'n')) + "--bnd--\r\n",
       {{4, "short" + std::string(200, 'n')}},
       {}},
      {"a body without CR LF after it is read in scan mode",
       part("bnd", "X-Session-Id: 5\r\nContent-Type: video/h264\r\nContent-Length: 3\r\n", "abc", "XX") +
           mediaPart(5, "d"),
       {{5, "abcd"}},
       {}},
      {"headers in any letter case",
       part("bnd", "x-session-id: 6\r\ncontent-type: video/h264\r\ncontent-length: 1\r\n", "z"),
       {{6, "z"}},
       {}},
      {"Content-Length missing",
       part("bnd", "X-Session-Id: 1\r\nContent-Type: video/h264\r\n", "abc"),
       {},
       {{-1, kUnparsable}}},
      {"Content-Length -1",
       part("bnd", "Content-Type: video/h264\r\nContent-Length: -1\r\n", "abc"),
       {},
       {{-1, kUnparsable}}},
      {"Content-Length 2147483647",
       part("bnd", "Content-Type: video/h264\r\nContent-Length: 2147483647\r\n", "abc"),
       {},
       {{-1, kUnparsable}}},
      {"Content-Length one above the cap",
       part("bnd", "Content-Type: video/h264\r\nContent-Length: 4194305\r\n", "abc"),
       {},
       {{-1, kUnparsable}}},
      {"encrypted, Content-Length one above the cap",
       part("bnd", "Content-Type: video/h264\r\nX-If-Encrypt: 1\r\nContent-Length: 4194305\r\n", "abc"),
       {},
       {{-1, kUnparsable}}},
      {"a JSON part larger than the ring",
       part("bnd", "Content-Type: application/json\r\nContent-Length: 70000\r\n", "{}"),
       {},
       {{-1, kUnparsable}}},
  };
  for (const auto& c : cases) {
    // Each case runs in every split, since a parser that keeps state between calls can be right
    // for a whole stream and wrong when a header or delimiter arrives in halves.
    for (const zeltest::Split split : zeltest::kSplits) {
      SCOPED_TRACE(std::string(c.name) + ", " + zeltest::splitName(split));
      MultipartFixture f;
      // Reset after the fixture is built, so its rings are not counted and only what the handler's
      // work allocates is measured.
      gLargestAllocation = 0;
      if (split == zeltest::Split::kWhole) {
        // An exact-size copy, so that a read past the stream is caught.
        put(*f.recv, c.stream);
        // One call may stop before the ring is empty, so several rounds are run; an error ends
        // them, as it ends feed.
        for (int i = 0; i < 8 && f.listener.errors.empty(); ++i) f.handler.ProcessRecv();
      } else {
        feed(f.handler, f.listener, *f.recv, c.stream, split, 8);
      }
      if (kCountsAllocations) {
        // An announced length such as 2147483647 must be refused before a buffer is sized from it,
        // so no allocation may reach the cap of 4194304 bytes.
        EXPECT_LT(gLargestAllocation.load(), static_cast<size_t>(NetDeviceDataParser::kMaxContentLength));
      }
      std::map<int32_t, std::string> got;
      // Sessions that have an entry but no bytes are left out, so the comparison is about
      // delivered data only.
      for (const auto& [id, s] : f.listener.sessions)
        if (!s.bytes.empty()) got[id] = s.bytes;
      EXPECT_EQ(got, c.delivered);
      EXPECT_EQ(f.listener.errors, c.errors);
    }
  }
}

// Header blocks are read in place when they lie before the ring's end and
// line by line when they run across it: wherever the end falls in a part,
// the stream must read the same.
TEST(MultipartWireTest, HeaderBlocksAcrossTheRingsEndReadAlike) {
  // Every part tests something different about headers: numbers reported to the listener, odd
  // letter case with a bare CR inside a value and a repeated session id, a name one character too
  // long, a value of 300 characters, and a plain part to show that the parser has recovered.
  const std::string stream = mediaPart(1, "first", "X-Data-Sequence: 41\r\nX-Data-Window-Size: 9\r\n") +
                             part("bnd",
                                  "content-type: video/h265\r\nX-Note: a\rb\r\nX-SESSION-ID: 7\r\nX-Session-Id: 2\r\n"
                                  "Content-Length: 6\r\n",
                                  "second") +
                             mediaPart(3, "lost", std::string(64, 'N') + ": x\r\n") +
                             part("bnd",
                                  "X-Session-Id: 4\r\nX-Data-Received: " + std::string(300, '9') +
                                      "\r\nContent-Type: video/h264\r\n"
                                      "Content-Length: 5\r\n",
                                  "fifth") +
                             mediaPart(5, "last");
  // Runs the stream once and turns everything the listener saw into one text, so two runs can be
  // compared with a single string comparison.
  auto summary = [&](int ringEndAt) {
    constexpr int kRing = 2048;
    MultipartFixture f(kRing);
    if (ringEndAt > 0) {
      // Positions the ring so that its end falls ringEndAt bytes into the stream.
      const std::string filler(static_cast<size_t>(kRing - ringEndAt), '.');
      // Writing the filler and consuming it leaves the ring empty with its position moved. For
      // ringEndAt 10 the filler has 2038 bytes, so the stream's first 10 bytes lie before the end
      // of the 2048-byte ring and the rest continues at its start.
      put(*f.recv, filler);
      f.recv->Consume(static_cast<int>(filler.size()));
    }
    put(*f.recv, stream);
    for (int i = 0; i < 16 && f.listener.errors.empty(); ++i) f.handler.ProcessRecv();
    std::string out;
    for (const auto& [id, session] : f.listener.sessions) {
      if (!session.bytes.empty()) out += std::to_string(id) + " " + session.contentType + " " + session.bytes + "\n";
    }
    for (const auto& [id, value] : f.listener.sequences)
      out += "seq " + std::to_string(id) + "=" + std::to_string(value) + "\n";
    for (const auto& [id, value] : f.listener.windows)
      out += "win " + std::to_string(id) + "=" + std::to_string(value) + "\n";
    for (const auto& [id, code] : f.listener.errors)
      out += "error " + std::to_string(id) + " " + std::to_string(code) + "\n";
    return out;
  };
  const std::string straight = summary(0);
  // The reference run is checked against fixed text first, or all runs could agree on the same
  // mistake. The repeated id ends as 2, the last one given, session 3 is lost with its overlong
  // name, and the 300-digit number produces no seq line.
  EXPECT_EQ(straight,
            "1 video/h264 first\n2 video/h265 second\n4 video/h264 fifth\n5 video/h264 last\n"
            "seq 1=41\nwin 1=9\n");
  // Tries every byte of the stream as the place of the ring's end, so each header name, value, CR
  // LF pair and body is cut once at each position.
  for (int at = 1; at < static_cast<int>(stream.size()); ++at) {
    ASSERT_EQ(summary(at), straight) << "the ring's end " << at << " bytes into the stream";
  }
}

TEST(MultipartWireTest, ADelimiterPrefixAtTheEndIsHeldBack) {
  // A 50-byte part whose last two bytes and the two after them read "--bn":
  // not CR LF, so scan mode, and the prefix runs to the end of what is
  // buffered, so none of it may reach the session until the rest shows
  // whether it is a delimiter.
  MultipartFixture f;
  put(*f.recv, "--bnd\r\nX-Session-Id: 1\r\nContent-Type: video/h264\r\nContent-Length: 50\r\n\r\n" +
                   std::string(48, 'b') + "--bn");
  // The answer -3 means that nothing more can be done for now; the bytes stay with the parser.
  EXPECT_EQ(f.handler.ProcessRecv(), -3);
  EXPECT_EQ(f.listener.sessions[1].bytes, "");
  EXPECT_EQ(f.handler.parser().mode(), MultipartParser::kModeScan);
  // The "d" and its line end complete "--bnd", so the held bytes turn out to be a delimiter.
  put(*f.recv, "d\r\nX-Session-Id: 2\r\nContent-Type: video/h264\r\nContent-Length: 1\r\n\r\nq\r\n");
  f.handler.ProcessRecv();
  // Content-Length said 50, but two of those bytes were the dashes of the delimiter, so 48 belong
  // to the body.
  EXPECT_EQ(f.listener.sessions[1].bytes, std::string(48, 'b'));
  EXPECT_EQ(f.listener.sessions[2].bytes, "q");
  EXPECT_TRUE(f.listener.errors.empty());
}

TEST(MultipartWireTest, JsonHttpHeaderAndEndParts) {
  MultipartFixture f(65536, true);
  put(*f.recv,
      part("bnd", "X-Session-Id: 3\r\nContent-Type: application/json\r\nContent-Length: 11\r\n", R"({"cmd":"x"})") +
          part("bnd", "Content-Type: text/http-header\r\nContent-Length: 9\r\n", "unseen!!!") +
          mediaPart(3, "m", "X-Data-Window-Size: 64\r\nX-Data-Received: 5\r\nX-Data-Sequence: 9\r\n") + "--bnd--\r\n");
  // The closing delimiter "--bnd--" gives the result 1 and one allFinished call. All three parts
  // before it are handled in this same call.
  EXPECT_EQ(f.handler.ProcessRecv(), 1);
  EXPECT_EQ(f.listener.allFinished, 1);
  ASSERT_EQ(f.listener.commands.size(), 1u);
  EXPECT_EQ(f.listener.commands[0], std::make_pair(3, std::string(R"({"cmd":"x"})")));
  EXPECT_EQ(f.listener.sessions[3].bytes, "m");
  EXPECT_EQ(f.listener.windows, (std::vector<std::pair<int32_t, int32_t>>{{3, 64}}));
  // X-Data-Received and X-Data-Sequence both arrive through the same listener call, in the order
  // of their header lines: 5 and then 9.
  EXPECT_EQ(f.listener.sequences, (std::vector<std::pair<int32_t, int64_t>>{{3, 5}, {3, 9}}));
  // With acknowledgement on, only the media part is answered with a marker; the JSON and
  // http-header parts are not.
  ASSERT_EQ(f.listener.toSession.size(), 1u);
  EXPECT_EQ(f.listener.toSession[0].second.size(), 188u);
}

TEST(MultipartWireTest, OutgoingPartsAreWrittenInTheDevicesForm) {
  MultipartFixture f;
  PartHeader header;
  header.sessionId = 4;
  header.contentType = "application/json";
  header.dataSequence = 12;
  // The value returned counts the body's 2 bytes, not the header and delimiter written with them.
  ASSERT_EQ(f.handler.SendCommand(header, "{}").value(), 2);
  f.handler.SendEnd();
  // The client boundary itself begins and ends with two dashes. The delimiter puts two more in
  // front, which makes four, and the closing form adds two more behind.
  const std::string command =
      "----client-stream-boundary--\r\nX-Session-Id: 4\r\nContent-Type: application/json\r\n"
      "X-Data-Sequence: 12\r\nContent-Length: 2\r\n\r\n{}\r\n";
  EXPECT_EQ(drain(*f.send), command + "----client-stream-boundary----\r\n");
  // A part that runs across the end of the ring arrives the same.
  auto wrapping = makeRing(256);
  const std::string filler(200, 'f');
  // After 200 bytes are written and drained, the 256-byte ring is empty but writing goes on near
  // its end, so the command must be stored in two pieces.
  wrapping->Write(filler.data(), static_cast<int>(filler.size()));
  drain(*wrapping);
  ASSERT_LT(wrapping->ContiguousFreeSpace(), static_cast<int>(command.size()));
  f.handler.SetSendBuffer(wrapping);
  ASSERT_EQ(f.handler.SendCommand(header, "{}").value(), 2);
  EXPECT_EQ(drain(*wrapping), command);
  // No room: nothing at all is written.
  auto tiny = makeRing(40);
  f.handler.SetSendBuffer(tiny);
  // The whole part is measured before anything is written. Half a part in the ring would break the
  // framing of everything sent after it.
  EXPECT_EQ(f.handler.SendCommand(header, "{}").error(), -3);
  EXPECT_EQ(tiny->Size(), 0);
  std::string big(3000, 'x');
  f.handler.SetSendBuffer(f.send);
  // A raw send takes at most 1024 bytes of these 3000, so the caller must go by the returned count
  // and send the rest in further calls.
  EXPECT_EQ(f.handler.SendRaw(header, reinterpret_cast<const uint8_t*>(big.data()), 3000).value(), 1024);
}

// ---- the stream key ----

TEST(StreamKeyTest, KeyAndCipherMatchTheOpensslCommandLine) {
  // A nonce whose key begins with a zero byte: such a key must still work.
  std::string zero;
  // Tries nonces until the MD5 of "nonce:pw" begins with a zero byte, which happens about once in
  // 256 attempts.
  for (int i = 0; zero.empty(); ++i) {
    uint8_t key[16];
    vutil::md5Digest("z" + std::to_string(i) + ":pw", key);
    if (key[0] == 0) zero = "z" + std::to_string(i);
  }
  struct Case {
    const char* user;
    std::string nonce;
    std::string password;
  };
  for (const Case& c :
       {Case{"admin", "N0nce", "pw"}, Case{"none", "abc", "QZR384019275560"}, Case{"admin", zero, "pw"}}) {
    SCOPED_TRACE(c.nonce);
    // The key is the MD5 of "nonce:password" and the initial vector the MD5 of "username:nonce".
    // For the first case these are the digests of "N0nce:pw" and "admin:N0nce".
    const std::string keyHex = opensslMd5Hex(c.nonce + ":" + c.password);
    const std::string ivHex = opensslMd5Hex(std::string(c.user) + ":" + c.nonce);
    const std::string plain = "media bytes of a part, more than one block long: 0123456789";
    const std::string cipher = opensslEncrypt(keyHex, ivHex, plain);
    // The plain text has 59 bytes; PKCS#7 adds 5 to reach the next multiple of 16, which is 64.
    ASSERT_EQ(cipher.size(), 64u);

    MultipartFixture f;
    f.listener.keyExchange = std::string("cipher=AES_128_CBC username=") + c.user +
                             " padding=PKCS7_16 algorithm=MD5 nonce=\"" + c.nonce + "\"";
    // The ciphertext made by openssl goes in as an encrypted part, and the handler fetches the key
    // exchange when it meets the header.
    put(*f.recv, mediaPart(2, cipher, "X-If-Encrypt: 1\r\n"));
    f.handler.ProcessRecv();
    EXPECT_TRUE(f.listener.errors.empty());
    EXPECT_EQ(f.listener.sessions[2].bytes, plain);

    // Our own encryption decrypts with openssl to the same bytes.
    PartHeader header;
    header.encrypt = true;
    header.contentType = "video/h264";
    ASSERT_EQ(
        f.handler.SendRaw(header, reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int32_t>(plain.size()))
            .value(),
        static_cast<int32_t>(plain.size()));
    const std::string wire = drain(*f.send);
    // Key, vector and plain text are the same, so AES-CBC must give the very bytes openssl gave.
    // The Content-Length on the wire is the padded 64, while SendRaw returned the 59 plain bytes.
    EXPECT_NE(wire.find("X-If-Encrypt: 1\r\nContent-Length: 64\r\n\r\n" + cipher + "\r\n"), std::string::npos);
  }
}

// Checks the key exchange by itself first and then on the wire. The rows with two texts show that
// the handler remembers the username across Reset: going from none to admin is allowed, going from
// admin back to none is not.
TEST(StreamKeyTest, KeyExchangeTextsThatFail) {
  const std::string tail = " padding=PKCS7_16 algorithm=MD5 nonce=n";
  const std::string admin = "cipher=AES_128_CBC username=admin" + tail;
  const std::string none = "cipher=AES_128_CBC username=none" + tail;
  struct Case {
    const char* name;
    std::string first;   // the connection's first key exchange
    std::string second;  // after Reset; empty: none
    bool accepted;       // of the last one
  };
  const std::vector<Case> cases = {
      {"admin", admin, "", true},
      {"\"Admin\" is not admin", "cipher=AES_128_CBC username=Admin" + tail, "", false},
      {"unknown cipher", "cipher=AES_256_CBC username=admin" + tail, "", false},
      {"unknown padding", "cipher=AES_128_CBC username=admin padding=ZERO algorithm=MD5 nonce=n", "", false},
      {"unknown algorithm", "cipher=AES_128_CBC username=admin padding=PKCS7_16 algorithm=SHA1 nonce=n", "", false},
      {"a value of 64 characters",
       "cipher=AES_128_CBC username=admin padding=PKCS7_16 algorithm=MD5 nonce=\"" + std::string(64, 'n') + "\"", "",
       false},
      {"none first, admin after it", none, admin, true},
      {"none after admin is refused", admin, none, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultipartFixture f;
    f.listener.keyExchange = c.first;
    const int first = f.handler.ApplyKeyExchange();
    if (c.second.empty()) {
      // Only zero is success, so the comparison turns the result into yes or no and leaves the
      // exact error code open.
      EXPECT_EQ(first == 0, c.accepted);
      continue;
    }
    EXPECT_EQ(first, 0);
    // Reset clears the key, so the second text is really evaluated and not answered from the first
    // one's result.
    f.handler.Reset();
    f.listener.keyExchange = c.second;
    EXPECT_EQ(f.handler.ApplyKeyExchange() == 0, c.accepted);
  }
  // Refused on the wire too: the part is reported, not delivered.
  MultipartFixture f;
  f.listener.keyExchange = "cipher=AES_128_CBC username=Admin" + tail;
  // The body is exactly one cipher block, so its length gives no reason to refuse; the username
  // "Admin" is what fails.
  put(*f.recv, mediaPart(1, std::string(16, 'c'), "X-If-Encrypt: 1\r\n"));
  EXPECT_EQ(f.handler.ProcessRecv(), -1);
  EXPECT_EQ(f.listener.errors, (std::vector<std::pair<int32_t, int32_t>>{{1, kCipher}}));
}

TEST(StreamKeyTest, QuotedValuesMayHoldBlanks) {
  KeyExchangeItems items;
  // The last item, xnonce, ends in the name of another item; a search for "nonce=" alone could
  // pick up its value. The order of the items also differs from the usual one.
  ASSERT_EQ(parseKeyExchange("nonce=\"a b\" cipher=AES_128_CBC username=admin xnonce=bad", items), 0);
  EXPECT_EQ(items.nonce, "a b");
  EXPECT_EQ(items.cipher, "AES_128_CBC");
  EXPECT_EQ(items.username, "admin");
  // Values may have up to 63 characters; one more is refused as a whole instead of being cut,
  // since a shortened nonce would give a wrong key.
  KeyExchangeItems sixtyThree;
  EXPECT_EQ(parseKeyExchange("nonce=" + std::string(63, 'q'), sixtyThree), 0);
  KeyExchangeItems sixtyFour;
  EXPECT_EQ(parseKeyExchange("nonce=" + std::string(64, 'q'), sixtyFour), kCipher);
}

TEST(StreamKeyTest, ResetWipesTheKeyAndFetchesTheCredentialsAgain) {
  MultipartFixture f;
  f.listener.keyExchange = "cipher=AES_128_CBC username=admin padding=PKCS7_16 algorithm=MD5 nonce=n";
  ASSERT_EQ(f.handler.ApplyKeyExchange(), 0);
  // The second call finds the key ready and asks the listener for nothing, so the count stays at 1
  // until Reset.
  ASSERT_EQ(f.handler.ApplyKeyExchange(), 0);
  EXPECT_EQ(f.listener.credentialCalls, 1);
  f.handler.Reset();
  ASSERT_EQ(f.handler.ApplyKeyExchange(), 0);
  EXPECT_EQ(f.listener.credentialCalls, 2);
}

// ---- a listener that takes nothing, and the enough-data hold-back ----

TEST(ConsumerTest, AConsumerThatTakesNothingEndsTheRound) {
  {
    RecordingListener listener;
    // With a limit of 0 the listener accepts no bytes. The handler has to give up the round with
    // -3, since trying again at once would loop forever.
    listener.takeLimit = 0;
    HttpHandler handler(&listener);
    auto recv = makeRing(4096);
    handler.SetRecvBuffer(recv);
    put(*recv, "plain stream bytes");
    EXPECT_EQ(handler.ProcessRecv(), -3);
    // All 18 bytes of the text are still in the ring, so nothing is lost while the consumer is
    // full.
    EXPECT_EQ(recv->Size(), 18);
  }
  {
    MultipartFixture f;
    f.listener.takeLimit = 0;
    put(*f.recv, mediaPart(1, "abc"));
    EXPECT_EQ(f.handler.ProcessRecv(), -3);
    // A limit of -1 lets the listener take everything again. The part's header was already read,
    // so its body must go on from where it stood.
    f.listener.takeLimit = -1;
    f.handler.ProcessRecv();
    EXPECT_EQ(f.listener.sessions[1].bytes, "abc");
  }
  {
    // The flush of a decrypted part to a full consumer.
    MultipartFixture f;
    f.listener.keyExchange = "cipher=AES_128_CBC username=admin padding=PKCS7_16 algorithm=MD5 nonce=n";
    const std::string cipher = opensslEncrypt(opensslMd5Hex("n:pw"), opensslMd5Hex("admin:n"), "secret media");
    put(*f.recv, mediaPart(1, cipher, "X-If-Encrypt: 1\r\n"));
    f.listener.takeLimit = 0;
    // By now the part is decrypted but nobody takes it. The second call must find the plain bytes
    // still waiting, neither dropped nor decrypted again.
    EXPECT_EQ(f.handler.ProcessRecv(), -3);
    EXPECT_EQ(f.handler.ProcessRecv(), -3);
    f.listener.takeLimit = -1;
    f.handler.ProcessRecv();
    EXPECT_EQ(f.listener.sessions[1].bytes, "secret media");
  }
  {
    MultitransHandler handler("rtsp://127.0.0.1/multitrans", nullptr, false);
    RecordingListener listener;
    listener.takeLimit = 0;
    MultitransHandler taking("rtsp://127.0.0.1/multitrans", &listener, false);
    auto recv = makeRing(4096);
    taking.SetRecvBuffer(recv);
    // The length 6 is given because the frame contains zero bytes: '$', channel 0, the two-byte
    // length 2 and the payload "zz".
    put(*recv, std::string("$\x00\x00\x02zz", 6));
    EXPECT_EQ(taking.ProcessRecv(), -3);
    EXPECT_EQ(recv->Size(), 6);
  }
}

TEST(ConsumerTest, TheHoldBackCallsOnEnoughDataOnce) {
  RecordingListener listener;
  HttpHandler handler(&listener);
  handler.setSessionId(NetDeviceDataHandler::kHttpSessionId);
  handler.setWaitForEnoughData(true);
  auto recv = makeRing(65536);
  handler.SetRecvBuffer(recv);
  // One byte below the threshold of 40960: the handler answers -2 and delivers nothing.
  put(*recv, std::string(40959, 'a'));
  EXPECT_EQ(handler.ProcessRecv(), -2);
  EXPECT_EQ(listener.delivered(), 0);
  put(*recv, "b");
  // The single further byte reaches 40960, which releases everything held and calls OnEnoughData.
  EXPECT_EQ(handler.ProcessRecv(), 0);
  EXPECT_EQ(listener.enoughData, 1);
  EXPECT_EQ(listener.sessions[NetDeviceDataHandler::kHttpSessionId].bytes.size(), 40960u);
  // The hold-back applies only to the start of the stream, so later data passes without a second
  // call.
  put(*recv, std::string(50000, 'c'));
  handler.ProcessRecv();
  EXPECT_EQ(listener.enoughData, 1);

  // Multipart: a session that cannot take data with more than 40959 bytes
  // waiting counts as enough data, once.
  MultipartFixture f(131072);
  // The session refuses once with -4 while 41000 bytes are waiting. That is above the threshold,
  // so it counts as enough data, and afterwards the whole body is still delivered.
  f.listener.refuse = -4;
  f.listener.refuseCount = 1;
  put(*f.recv, mediaPart(1, std::string(41000, 'x')));
  f.handler.ProcessRecv();
  EXPECT_EQ(f.listener.enoughData, 1);
  EXPECT_EQ(f.listener.sessions[1].bytes.size(), 41000u);
}

// ---- control blocks ----

TEST(ControlBlockTest, TransportStreamBlockIsByteExact) {
  RecordingListener listener;
  HttpHandler handler(&listener);
  StatusRecord record;
  record.type = 0x10;
  // The first argument of an entry decides how much follows its two leading bytes: 0 carries a
  // four-byte value with the high byte first, 1 carries three bytes, 2 carries two, and 7 carries
  // none, so the 1, 2, 3 given with it do not appear.
  record.entries = {StatusEntry::Value(0, 0x11, 0x01020304), StatusEntry::Bytes(1, 0x22, 5, 6, 7),
                    StatusEntry::Bytes(2, 0x33, 8, 9, 10), StatusEntry::Bytes(7, 0x44, 1, 2, 3)};
  ASSERT_EQ(handler.SendControl(9, record, true), 0);
  ASSERT_EQ(listener.toSession.size(), 1u);
  // Two packets of 188 bytes: the flag true adds a second one that has only the header and
  // filling, the same block as the part-end marker.
  std::string expected(376, '\xFF');
  const std::string header("\x47\x1F\xFF\x10", 4);
  expected.replace(0, 4, header);
  expected.replace(188, 4, header);
  // One byte of type, then entries of 6, 5, 4 and 2 bytes make 18. The length is written out
  // because the payload contains a zero byte.
  const std::string payload("\x10\x00\x11\x01\x02\x03\x04\x01\x22\x05\x06\x07\x02\x33\x08\x09\x07\x44", 18);
  expected.replace(4, payload.size(), payload);
  EXPECT_EQ(listener.toSession[0], std::make_pair(9, expected));

  // 1 + 30 * 6 = 181 bytes fit the 184-byte payload; 31 entries do not.
  StatusRecord full;
  full.entries.assign(30, StatusEntry::Value(0, 1, 2));
  EXPECT_EQ(handler.SendControl(9, full, false), 0);
  full.entries.push_back(StatusEntry::Value(0, 1, 2));
  EXPECT_EQ(handler.SendControl(9, full, false), -1);
  // The refused record left nothing behind: only the first block and the one with 30 entries were
  // passed on.
  EXPECT_EQ(listener.toSession.size(), 2u);
}

// MULTITRANS blocks are short and have no filling: 0x40, a code, a two-byte length and then the
// data. Three records give four blocks here, so a record is not always one block.
TEST(ControlBlockTest, MultitransBlocksAreByteExact) {
  RecordingListener listener;
  MultitransHandler handler("rtsp://127.0.0.1/multitrans", &listener, true);
  StatusRecord stop;
  stop.type = 0xF0;
  handler.SendControl(4, stop, true);
  StatusRecord status;
  status.type = 0x10;
  // The entry with 0xAB and 0xCD becomes a block of its own with length 2 and these two bytes.
  status.entries = {StatusEntry::Value(0, 1, 99), StatusEntry::Bytes(2, 1, 0xAB, 0xCD), StatusEntry::Bytes(1, 1, 1)};
  handler.SendControl(4, status, false);
  StatusRecord other;
  other.type = 0x20;
  handler.SendControl(4, other, false);
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {4, std::string("\x40\x03\x00\x00\x40\x1F\x00\x00", 8)},
      {4, std::string("\x40\x03\x00\x00", 4)},
      {4, std::string("\x40\x04\x00\x02\xAB\xCD", 6)},
      {4, std::string("\x40\x1F\x00\x00", 4)},
  };
  EXPECT_EQ(listener.toSession, expected);
}

// ---- MULTITRANS ----

struct MultitransFixture {
  explicit MultitransFixture(bool strict, int ringSize = 4096)
      : recv(makeRing(ringSize)), send(makeRing(4096)), handler("rtsp://127.0.0.1/multitrans", &listener, strict) {
    // Only channels 0 and 1 have a session. The tests use 10 and 11 so that a channel number taken
    // for a session id is noticed.
    listener.channelSessions[0] = 10;
    listener.channelSessions[1] = 11;
    handler.SetRecvBuffer(recv);
    handler.SetSendBuffer(send);
  }
  RecordingListener listener;
  std::shared_ptr<vutil::container::SystemBuffer> recv;
  std::shared_ptr<vutil::container::SystemBuffer> send;
  MultitransHandler handler;
};

// An interleaved frame is '$', one byte of channel and the payload length in two bytes, high byte
// first: 300 bytes give 0x01 0x2C. The length field allows at most 65535 bytes.
std::string frame(int channel, const std::string& payload) {
  std::string f = "$";
  f.push_back(static_cast<char>(channel));
  f.push_back(static_cast<char>(payload.size() >> 8));
  f.push_back(static_cast<char>(payload.size() & 0xFF));
  return f + payload;
}

struct FrameCase {
  const char* name;
  bool strict;
  std::string stream;
  std::vector<std::string> session10;  // frames delivered, interleaved header included
  std::vector<std::pair<int32_t, int32_t>> errors;
};

// Strict and non-strict streams differ in when a frame is believed. Strict waits until the bytes
// after it begin another unit; non-strict takes a frame by its length if it directly follows a
// whole unit, and checks only those found while resynchronising.
TEST(MultitransWireTest, FrameAcceptanceAndResynchronisation) {
  const std::string a = frame(0, "AAAA");
  const std::string b = frame(0, "BB");
  // In the row with frame(5, "zz") one payload byte is cut off. Its announced two bytes are
  // therefore 'z' and the '$' of the next frame, and the byte after them starts no unit. So the
  // '$' on channel 5 was no frame, and the search goes on to find b whole.
  const std::vector<FrameCase> cases = {
      {"non-strict takes a complete frame at the end", false, a, {a}, {}},
      {"strict waits for the next unit's first bytes", true, a, {}, {}},
      {"strict takes a frame followed by a frame", true, a + b + "RTSP", {a, b}, {}},
      {"strict takes a frame followed by RTSP", true, a + "RTSP", {a}, {}},
      {"a frame followed by neither costs a byte and a resync", true, a + "xx" + b + "RTSP", {b}, {}},
      // Taken by its length straight after a whole unit; what follows it
      // is resynchronised over, and a '$' found so must be followed by a unit.
      {"non-strict takes a frame by its length", false, a + "xx" + b + "RTSP", {a, b}, {}},
      {"non-strict checks a frame found by resynchronising",
       false,
       a + "x" + frame(5, "zz").substr(0, 5) + b + "RTSP",
       {a, b},
       {}},
      {"trash before a frame is dropped", true, "trash" + a + "RTSP", {a}, {}},
      {"trash before a message is dropped",
       true,
       "trash" + std::string("RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n") + a,
       {},
       {}},
      {"a message between frames", true, a + "RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n" + b + "RTSP", {a, b}, {}},
      {"a body larger than the ring",
       true,
       "RTSP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n",
       {},
       {{-1, vutil::kErrMultitransUnparsable}}},
      {"a negative Content-Length",
       true,
       "RTSP/1.0 200 OK\r\nContent-Length: -4\r\n\r\n",
       {},
       {{-1, vutil::kErrMultitransUnparsable}}},
      {"a status line without RTSP/", true, "RTSP 200 OK\r\n\r\n", {}, {{-1, vutil::kErrMultitransUnparsable}}},
      {"a first line of 256 characters resets",
       true,
       "RTSP" + std::string(252, 'x') + "\r\n\r\n" + a + "RTSP",
       {a},
       {}},
      {"a header name of 64 characters resets",
       true,
       "RTSP/1.0 200 OK\r\n" + std::string(64, 'h') + ": v\r\n\r\n" + a + "RTSP",
       {a},
       {}},
  };
  for (const auto& c : cases) {
    for (const zeltest::Split split : zeltest::kSplits) {
      SCOPED_TRACE(std::string(c.name) + ", " + zeltest::splitName(split));
      // A new handler for every split, because strictness, parser state and earlier errors must
      // not carry over.
      MultitransFixture f(c.strict);
      feed(f.handler, f.listener, *f.recv, c.stream, split, 4);
      EXPECT_EQ(framesOf(f.listener.sessions[10]), c.session10);
      EXPECT_EQ(f.listener.errors, c.errors);
      // Session -1 is where bytes without a known channel would show up; none of these streams may
      // create it.
      EXPECT_EQ(f.listener.sessions.count(-1), 0u);
    }
  }
}

// Two sessions' frames, some 60 KB of them for one, whose payloads hold
// '$' bytes, with one frame's length wrong. However the bytes come, the
// same frames arrive; every frame but the damaged one (and the one a long
// length runs into) arrives whole at its own session, and nothing at a
// session that no channel names.
TEST(MultitransWireTest, AWrongLengthIsResynchronisedHoweverTheBytesCome) {
  // The fixed seed makes every run build the same stream, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::string> frames;
  size_t session10 = 0;
  while (session10 < 60000) {
    // Every third frame, at index 2, 5, 8 and so on, goes to channel 1; the others go to channel
    // 0.
    const int channel = frames.size() % 3 == 2 ? 1 : 0;
    std::string payload(200 + random() % 1200, '\0');
    // About one payload byte in 64 is a '$', so a search for the next frame meets many false
    // starts and must test each of them.
    for (char& c : payload) c = random() % 64 == 0 ? '$' : static_cast<char>(random() % 256);
    frames.push_back(frame(channel, payload));
    if (channel == 0) session10 += frames.back().size();
  }
  // A frame of session 10 followed by one of session 11, early: a '$' found
  // while resynchronising may announce up to 64 KB, which must arrive before
  // the bytes after it show whether it was a frame.
  const size_t damaged = 4;
  // Index 4 is on channel 0 and index 5 on channel 1. The two checks fail at once if a change to
  // the pattern above breaks what the rows rely on.
  ASSERT_EQ(frames[damaged][1], 0);
  ASSERT_EQ(frames[damaged + 1][1], 1);
  // A lost frame does not arrive at all, while one taken as declared arrives with the length its
  // header announces, too short or too long.
  enum Outcome { kLost, kAsDeclared };
  struct Row {
    const char* name;
    bool strict;
    int declared;  // the payload length the header announces
    Outcome outcome;
    bool nextLost;
  };
  // The four header bytes are taken off. A payload has at least 200 bytes, so 200 less is not
  // negative, and 200 more ends inside the next frame, which has at least 204 with its header.
  const int real = static_cast<int>(frames[damaged].size()) - 4;
  const Row rows[] = {
      // Taken by its length: its tail is resynchronised over.
      {"non-strict, 200 bytes short", false, real - 200, kAsDeclared, false},
      {"non-strict, length 0", false, 0, kAsDeclared, false},
      // Taken by its length, it runs into the next frame, whose rest is
      // resynchronised over; a strict stream sees that it does not fit.
      {"non-strict, 200 bytes long", false, real + 200, kAsDeclared, true},
      {"strict, 200 bytes short", true, real - 200, kLost, false},
      {"strict, 200 bytes long", true, real + 200, kLost, false},
  };
  for (const Row& row : rows) {
    std::string stream;
    for (size_t i = 0; i < frames.size(); ++i) {
      std::string f = frames[i];
      if (i == damaged) {
        // Only the two length bytes change and the frame keeps its size, so the offsets worked out
        // from frames are right for the stream as well.
        f[2] = static_cast<char>(row.declared >> 8);
        f[3] = static_cast<char>(row.declared & 0xFF);
      }
      stream += f;
    }
    // A strict stream holds its last frame back until something follows.
    stream += "RTSP";
    std::map<int, std::vector<std::string>> want;
    size_t at = 0;
    for (size_t i = 0; i < frames.size(); at += frames[i].size(), ++i) {
      const int session = frames[i][1] == 0 ? 10 : 11;
      if (i == damaged) {
        // The expected bytes are cut from the stream and not from the frame. For the long length
        // they include the first 200 bytes of the next frame, just as the handler must deliver
        // them.
        if (row.outcome == kAsDeclared)
          want[session].push_back(stream.substr(at, static_cast<size_t>(row.declared) + 4));
      } else if (i != damaged + 1 || !row.nextLost) {
        want[session].push_back(frames[i]);
      }
    }
    std::string line = std::string(row.name) + ":";
    for (const zeltest::Split split : zeltest::kSplits) {
      SCOPED_TRACE(std::string(row.name) + ", " + zeltest::splitName(split));
      // The ring has 131072 bytes, twice what a frame's length field can announce, so a false '$'
      // with a large length can be waited for without filling the ring.
      MultitransFixture f(row.strict, 1 << 17);
      feed(f.handler, f.listener, *f.recv, stream, split, 4);
      EXPECT_TRUE(f.listener.errors.empty());
      // Asks count first because indexing would create the entry for session -1.
      const size_t stray = f.listener.sessions.count(-1) != 0 ? f.listener.sessions[-1].bytes.size() : 0;
      EXPECT_EQ(stray, 0u);
      char said[200];
      std::snprintf(said, sizeof said, " %s: session 10 %zu of %zu frames (%zu bytes), 11 %zu of %zu, -1 %zu bytes;",
                    zeltest::splitName(split), f.listener.sessions[10].parts.size(), want[10].size(),
                    f.listener.sessions[10].bytes.size(), f.listener.sessions[11].parts.size(), want[11].size(), stray);
      line += said;
      for (const int session : {10, 11}) {
        const std::vector<std::string> got = framesOf(f.listener.sessions[session]);
        EXPECT_EQ(got.size(), want[session].size()) << session;
        // Compares with == inside EXPECT_TRUE, so a difference fails the test without printing
        // tens of kilobytes of binary frames.
        EXPECT_TRUE(got == want[session]) << session;
      }
    }
    std::printf("%s\n", line.c_str());
  }
}

TEST(MultitransWireTest, ATrailingMessagePrefixIsKeptAndAFullRingOfTrashDropped) {
  MultitransFixture f(true, 64);
  // "RT" might be the beginning of "RTSP", so these two bytes stay while the seven before them are
  // dropped.
  put(*f.recv, "garbageRT");
  EXPECT_EQ(f.handler.ProcessRecv(), -3);
  EXPECT_EQ(drain(*f.recv), "RT");
  // No byte here can begin a frame or a message, so all 63 must go. Keeping them would leave no
  // room in the 64-byte ring and the stream would stand still.
  put(*f.recv, std::string(63, 'g'));
  EXPECT_EQ(f.handler.ProcessRecv(), -3);
  EXPECT_EQ(f.recv->Size(), 0);
}

TEST(MultitransWireTest, MessagesReachTheirListenerCalls) {
  MultitransFixture f(false);
  f.listener.commandAnswer = 2;
  // Frame, message and frame come in one write, so a single call has to switch between the two
  // kinds of unit without losing a byte.
  put(*f.recv, frame(1, "xyz") +
                   "RTSP/1.0 200 OK\r\nCSeq: 0\r\nX-Session-Id: 11\r\nX-Data-Sequence: 3\r\n"
                   "X-Data-Received: 4\r\nX-Data-Window-Size: 8\r\nContent-Length: 2\r\n\r\n{}" +
                   frame(1, "w"));
  f.handler.ProcessRecv();
  EXPECT_EQ(f.listener.commands, (std::vector<std::pair<int32_t, std::string>>{{11, "{}"}}));
  // The two numbers arrive in the order of their header lines, as in the multipart handler: the
  // sequence 3 and then the received count 4.
  EXPECT_EQ(f.listener.sequences, (std::vector<std::pair<int32_t, int64_t>>{{11, 3}, {11, 4}}));
  EXPECT_EQ(f.listener.windows, (std::vector<std::pair<int32_t, int32_t>>{{11, 8}}));
  // A stream that ended (answer 2) announces its content type again.
  EXPECT_EQ(f.listener.sessions[11].contentTypes, 2);
  // Non-strict handlers acknowledge a frame taken whole with nothing behind it.
  ASSERT_FALSE(f.listener.toSession.empty());
  EXPECT_EQ(f.listener.toSession.back(), std::make_pair(11, std::string("\x40\x1F\x00\x00", 4)));
}

// Without the switch, a device's request line is trash up to its "RTSP/1.0"
// and the rest reads as a response; with it, the request is one message.
TEST(MultitransWireTest, DeviceRequestsAreRequestsOnlyWhenAccepted) {
  // The empty frame at the end is only there to release the one before it: a strict handler gives
  // out "f" once it sees another unit begin, and then holds the empty one back itself.
  const std::string request =
      "MULTITRANS rtsp://127.0.0.1/multitrans RTSP/1.0\r\nCSeq: 5\r\nX-Session-Id: 10\r\n"
      "Content-Length: 2\r\n\r\n{}" +
      frame(0, "f") + frame(0, "");
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept);
    RecordingListener listener;
    listener.channelSessions[0] = 10;
    MultitransHandler handler("rtsp://127.0.0.1/multitrans", &listener, true, accept);
    auto recv = makeRing(4096);
    handler.SetRecvBuffer(recv);
    put(*recv, request);
    handler.ProcessRecv();
    // Only the parsed kind differs between the two settings; command, frame and absence of errors
    // are the same.
    EXPECT_EQ(handler.parser().kind(), accept ? MultitransParser::kRequest : MultitransParser::kResponse);
    EXPECT_EQ(listener.commands, (std::vector<std::pair<int32_t, std::string>>{{10, "{}"}}));
    EXPECT_EQ(listener.sessions[10].bytes, frame(0, "f"));
    EXPECT_TRUE(listener.errors.empty());
  }
}

TEST(MultitransWireTest, PictureFramesLoseTheirHeaders) {
  MultitransFixture f(false);
  f.handler.SetContentType("image/jpeg", true);
  const std::string rtpHeader(12, 'r');
  // The payload is a 12-byte RTP header and 8 bytes of picture. With the frame's own 4 bytes, 16
  // are removed and only "JPEGDATA" reaches the session.
  put(*f.recv, frame(0, rtpHeader + "JPEGDATA"));
  f.handler.ProcessRecv();
  EXPECT_EQ(f.listener.sessions[10].bytes, "JPEGDATA");
  EXPECT_EQ(f.listener.sessions[10].contentType, "image/jpeg");
}

TEST(MultitransWireTest, SendersRefuseWhatIsNotAFrame) {
  MultitransFixture f(true);
  PartHeader h;
  const std::string good = frame(0, "abc");
  // Three bytes are less than the frame header, and 6 of 7 are less than the announced length;
  // both give -3 for an incomplete frame. A first byte other than '$' gives -1.
  EXPECT_EQ(f.handler.SendRaw(h, reinterpret_cast<const uint8_t*>(good.data()), 3).error(), -3);
  EXPECT_EQ(f.handler.SendRaw(h, reinterpret_cast<const uint8_t*>("xabc"), 4).error(), -1);
  EXPECT_EQ(f.handler.SendRaw(h, reinterpret_cast<const uint8_t*>(good.data()), 6).error(), -3);
  EXPECT_EQ(f.handler.SendRaw(h, reinterpret_cast<const uint8_t*>(good.data()), 7).value(), 7);
  auto source = makeRing(16);
  put(*source, good.substr(0, 5));
  // The source ring holds the header and one payload byte. The refused call must leave them there,
  // because the next two bytes complete the same frame.
  EXPECT_EQ(f.handler.SendMedia(h, source).error(), -3);
  put(*source, good.substr(5));
  EXPECT_EQ(f.handler.SendMedia(h, source).value(), 7);
  EXPECT_EQ(drain(*f.send), good + good);
  // An empty text is refused for an ordinary command; the next test shows that the handshake flag
  // makes it valid.
  EXPECT_EQ(f.handler.SendCommand(h, "").error(), -1);
}

// The business's first command: handshake flag, no text.
TEST(MultitransWireTest, EmptyHandshakeSendsTheBareHeader) {
  MultitransFixture f(true);
  PartHeader open;
  open.handshake = true;
  ASSERT_TRUE(f.handler.SendCommand(open, "").ok());
  // Without a text there is neither a Content-Type nor a Content-Length line.
  EXPECT_EQ(drain(*f.send),
            "MULTITRANS rtsp://127.0.0.1/multitrans RTSP/1.0\r\nCSeq: 1\r\nX-Handshake: unused debug\r\n"
            "X-Client-Model: ZelClient\r\nX-Client-UUID: 1f0c8a52-5b3e-4d1c-9a8e-2b7d4e6f1a90\r\n\r\n");
  // The answer repeats CSeq 1 of our request, which makes it the answer to the handshake.
  put(*f.recv, "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
  f.handler.ProcessRecv();
  EXPECT_EQ(f.listener.handshakeDone, 1);
}

TEST(MultitransWireTest, SecondChallengesAndDowngradesAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // the device's messages, in turn
    int32_t error;
    int handshakes;
  };
  const std::string digest = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n";
  // A challenge is answered once, so the second 401 is an error even though it is well formed.
  // With both schemes offered Digest is chosen. A 200 with CSeq 7 belongs to no request of ours:
  // it neither completes the handshake nor fails it.
  const std::vector<Case> cases = {
      {"a second 401",
       {"RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n" + digest + "\r\n",
        "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\n" + digest + "\r\n"},
       vutil::kErrStreamAuthFailed,
       0},
      {"Digest without a nonce",
       {"RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Digest realm=\"r\"\r\n\r\n"},
       vutil::kErrStreamAuthFailed,
       0},
      {"an unknown scheme",
       {"RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Bearer x\r\n\r\n"},
       vutil::kErrStreamAuthFailed,
       0},
      {"Basic after Digest in one challenge is answered with Digest",
       {"RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n" + digest + "WWW-Authenticate: Basic realm=\"r\"\r\n\r\n",
        "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n"},
       0,
       1},
      {"a 2xx to the plain handshake", {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n"}, 0, 1},
      {"a 2xx with a stray CSeq is no handshake", {"RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n"}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultitransFixture f(true);
    f.listener.user = "u";
    f.listener.password = "p";
    PartHeader open;
    open.handshake = true;
    ASSERT_TRUE(f.handler.SendCommand(open, "{}").ok());
    std::string sent;
    // The answers go in one at a time with the output drained between them, since the second one
    // replies to the request our handler sends after the first.
    for (const auto& answer : c.answers) {
      put(*f.recv, answer);
      f.handler.ProcessRecv();
      sent += drain(*f.send);
    }
    if (c.error != 0) {
      ASSERT_EQ(f.listener.errors.size(), 1u);
      EXPECT_EQ(f.listener.errors[0].second, c.error);
    } else {
      EXPECT_TRUE(f.listener.errors.empty());
    }
    EXPECT_EQ(f.listener.handshakeDone, c.handshakes);
    // Checked for every row: whatever the device offers here, the password must not go out in the
    // readable Basic form.
    EXPECT_EQ(sent.find("Authorization: Basic"), std::string::npos);
  }
}

}  // namespace
}  // namespace vmedia::transport
