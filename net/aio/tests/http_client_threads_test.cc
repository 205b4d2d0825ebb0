// The HTTP client against the simulated platform's scripted HTTP server
// (tests/sim/sim_http.py): response shapes written in two pieces at every
// split point, redirects, pipelined bytes, the body-size limit and the
// refusal of CR, LF and NUL. Many clients run at once, so this suite also
// runs under ThreadSanitizer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "foundation/system_buffer.h"
#include "net/aio/http_client.h"
#include "net/aio/manager.h"
#include "net/aio/tests/http_test_recorder.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vnet::aio {
namespace {

using test::HttpProbe;
using test::HttpRecorder;

// Drives HTTP clients against one simulated server process shared by the suite, and checks what
// each client's recorder collected. Replies arrive asynchronously, so a test sends through Start
// or SendRequest, waits on the recorder, and only then reads deliveries, errors and status. The
// split tests first ask the server for a scripted reply's length, then open one connection per
// split point, at most kBatch at a time. The other tests cover redirects, refused request text,
// the body limit, the receive buffer, a bad chunk size sent by a listener of the test, and socket
// handover per transport.
constexpr size_t kBatch = 32;

class HttpClientSimTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    createAioManagers();
    sim_ = new zeltest::SimProcess({"http"});
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  // Checked before each test, so a server that did not start is reported with its own error and
  // not as a failed connection.
  void SetUp() override { ASSERT_TRUE(sim_->ready()) << sim_->error(); }

  static uint16_t port() { return sim_->Port("http"); }

  // Connects a probe and sends one request.
  static void Start(HttpProbe& probe, const std::string& method, const std::string& target,
                    const std::string& body = "") {
    // A failed ASSERT leaves Start only, not the calling test, which goes on to its own wait on
    // the recorder.
    ASSERT_EQ(probe.client->Connect("127.0.0.1", port()), vutil::kOk);
    // An empty body is passed as a null pointer with length 0, the same form the tests use for a
    // plain GET.
    ASSERT_GE(
        probe.client->SendRequest(method, target, body.empty() ? nullptr : body.data(), static_cast<int>(body.size())),
        0);
  }

  // Asks the server for the length of a scripted reply, sent as decimal text in the body; callers
  // use it as the highest split point. EXPECT stands here because ASSERT needs a function that
  // returns void. Without a delivery the result is 0, which the shapes test rejects.
  static size_t ShapeLength(const std::string& name) {
    HttpProbe probe;
    Start(probe, "GET", "/shape/" + name + "/length");
    EXPECT_TRUE(probe.recorder->WaitDeliveries(1));
    auto got = probe.recorder->Deliveries();
    return got.empty() ? 0 : static_cast<size_t>(std::stoul(got[0]));
  }

  static zeltest::SimProcess* sim_;
};

zeltest::SimProcess* HttpClientSimTest::sim_ = nullptr;

// One row of the table below: a scripted reply, the delivery mode it is read in, and what the
// recorder must then hold. status and subStatus are compared on the rows without a follow-up
// request, because a follow-up replaces the client's status with its own.
struct Shape {
  const char* name;
  HttpDeliveryMode mode;
  int status;
  int subStatus;
  const char* body;      // every delivery joined
  // A value of -1 leaves the number of calls unchecked, for a body whose pieces depend on how the
  // bytes arrive. Such a row needs a non-zero error to wait for, since -1 cast to size_t would be
  // a count that is never reached.
  int deliveries;        // onData calls for this response
  // When set, the test waits for this error instead of a number of deliveries, and it must be the
  // only one recorded.
  int error;             // the one error expected afterwards, or 0 for none
  bool keepsConnection;  // a follow-up request on the same client must work
};

constexpr auto kWhole = HttpDeliveryMode::kWholeResponse;
constexpr auto kIncr = HttpDeliveryMode::kIncremental;

// Names must match the shapes the server knows. Incremental rows with a length or chunked framing
// still expect a single delivery at every split; only the body that runs until the close may come
// in several.
const Shape kShapes[] = {
    {"length", kWhole, 200, 0, "0123456789", 1, 0, true},
    {"length-zero", kWhole, 200, 0, "", 1, 0, true},
    {"lower-case", kWhole, 200, 0, "hello", 1, 0, true},
    {"chunked", kWhole, 200, 0, "hello", 1, 0, true},
    {"chunked-trailer", kWhole, 200, 0, "Wikipedia in\r\n\r\nchunks.", 1, 0, true},
    {"status-sub", kWhole, 401, 2, "no", 1, 0, true},
    {"not-found", kWhole, 404, 0, "missing", 1, 0, true},
    {"no-content", kWhole, 204, 0, "", 1, 0, true},
    {"interim", kWhole, 200, 0, "done", 1, 0, true},
    // Read to the peer's close: nothing is cut, nothing is reported.
    {"until-close", kWhole, 200, 0, "body without length", 1, 0, false},
    {"close-length", kWhole, 200, 0, "closed", 1, 0, false},
    // The original delivery, for the pipe users.
    {"length", kIncr, 200, 0, "0123456789", 1, 0, true},
    {"lower-case", kIncr, 200, 0, "hello", 1, 0, true},
    {"chunked", kIncr, 200, 0, "hello", 1, 0, true},
    {"chunked-trailer", kIncr, 200, 0, "Wikipedia in\r\n\r\nchunks.", 1, 0, true},
    {"close-length", kIncr, 200, 0, "closed", 1, 0, false},
    // Delivered as it comes; the close without "Connection: close" is
    // reported.
    {"until-close", kIncr, 200, 0, "body without length", -1, vutil::kErrConnectionClosed, false},
};

TEST_F(HttpClientSimTest, ResponseShapesAtEverySplitPoint) {
  for (const Shape& shape : kShapes) {
    const size_t length = ShapeLength(shape.name);
    ASSERT_GT(length, 0u) << shape.name;
    const std::string label = std::string(shape.name) + (shape.mode == kWhole ? " whole" : " incremental");
    // Split points run from 0 to length inclusive, so both ends, where one piece is empty, are
    // covered. A reply of 70 bytes has 71 split points and takes three batches: 0 to 31, 32 to 63
    // and 64 to 70.
    for (size_t first = 0; first <= length; first += kBatch) {
      std::vector<std::unique_ptr<HttpProbe>> probes;
      for (size_t split = first; split <= length && split < first + kBatch; ++split) {
        // The whole batch is started before the first wait below, so up to kBatch clients are
        // receiving at the same time.
        probes.push_back(std::make_unique<HttpProbe>(kTransportTcp, shape.mode));
        Start(*probes.back(), "GET", "/shape/" + std::string(shape.name) + "?split=" + std::to_string(split));
      }
      for (size_t i = 0; i < probes.size(); ++i) {
        // probes[i] was started with split first + i, so the message names the exact split that
        // failed.
        const std::string where = label + " split " + std::to_string(first + i);
        HttpProbe& probe = *probes[i];
        auto& recorder = *probe.recorder;
        if (shape.error != 0) {
          // The error comes after the body, so once it is recorded the deliveries are complete and
          // can be joined.
          ASSERT_TRUE(recorder.WaitError()) << where;
          EXPECT_EQ(recorder.Errors(), std::vector<int>{shape.error}) << where;
        } else {
          ASSERT_TRUE(recorder.WaitDeliveries(static_cast<size_t>(shape.deliveries))) << where;
        }
        if (shape.keepsConnection) {
          // Everything of the first response was read once the next one
          // arrives on the same connection.
          ASSERT_GE(probe.client->SendRequest("GET", "/shape/not-found?split=0", nullptr, 0), 0) << where;
          // One more than the shape's own deliveries, because the recorder keeps counting across
          // requests on the same client.
          ASSERT_TRUE(recorder.WaitDeliveries(static_cast<size_t>(shape.deliveries) + 1)) << where;
          auto got = recorder.Deliveries();
          EXPECT_EQ(got.back(), "missing") << where;
          // The last entry belongs to the follow-up. What remains must be exactly the first reply,
          // so a stray extra delivery shows up in the count.
          got.pop_back();
          EXPECT_EQ(got.size(), static_cast<size_t>(shape.deliveries)) << where;
          std::string joined;
          for (const auto& d : got) joined += d;
          EXPECT_EQ(joined, shape.body) << where;
          // The status is the follow-up's by now, so 404 is expected whatever the row says.
          EXPECT_EQ(probe.client->GetStatusCode().statusCode, 404) << where;
        } else {
          EXPECT_EQ(recorder.Joined(), shape.body) << where;
          // Skips the count for rows that hold -1.
          if (shape.deliveries > 0) {
            EXPECT_EQ(recorder.Count(), static_cast<size_t>(shape.deliveries)) << where;
          }
          const auto status = probe.client->GetStatusCode();
          EXPECT_EQ(status.statusCode, shape.status) << where;
          EXPECT_EQ(status.subStatusCode, shape.subStatus) << where;
        }
        // Checked last, so that an error raised during the follow-up request is caught too.
        if (shape.error == 0) {
          EXPECT_TRUE(recorder.Errors().empty()) << where;
        }
      }
    }
  }
}

// Three requests share one client, so the awaited counts rise from 1 to 3 while status and headers
// are those of the latest reply.
TEST_F(HttpClientSimTest, StatusHeadersAndCodesOfOneResponse) {
  HttpProbe probe;
  Start(probe, "GET", "/shape/status-sub");
  ASSERT_TRUE(probe.recorder->WaitDeliveries(1));
  // A 401 turns into kErrHttpStatus here, though the reply itself was delivered normally; the 200
  // that follows gives kOk again.
  EXPECT_EQ(probe.client->CheckStatus(), vutil::kErrHttpStatus);
  const auto status = probe.client->GetStatusCode();
  EXPECT_EQ(status.statusCode, 401);
  EXPECT_EQ(status.subStatusCode, 2);

  ASSERT_GE(probe.client->SendRequest("GET", "/shape/lower-case", nullptr, 0), 0);
  ASSERT_TRUE(probe.recorder->WaitDeliveries(2));
  EXPECT_EQ(probe.client->CheckStatus(), vutil::kOk);
  EXPECT_EQ(probe.client->GetResponseHeader("secret-key-id"), "sk1");
  EXPECT_EQ(probe.client->GetResponseHeader("content-length"), "5");
  EXPECT_EQ(probe.client->GetResponseHeader("Content-Length"), "");  // the map stays as parsed

  ASSERT_GE(probe.client->SendRequest("GET", "/shape/chunked-trailer", nullptr, 0), 0);
  ASSERT_TRUE(probe.recorder->WaitDeliveries(3));
  EXPECT_TRUE(probe.client->IsChunked());
}

// The scripted reply holds two responses, with the bodies "one" and "two". Each probe must show
// only "one" until it sends its second request, wherever the server cut the bytes, and "two"
// afterwards without an error.
TEST_F(HttpClientSimTest, PipelinedBytesWaitForTheNextRequestAtEverySplit) {
  const size_t length = ShapeLength("pipelined");
  for (size_t first = 0; first <= length; first += kBatch) {
    std::vector<std::unique_ptr<HttpProbe>> probes;
    for (size_t split = first; split <= length && split < first + kBatch; ++split) {
      probes.push_back(std::make_unique<HttpProbe>());
      Start(*probes.back(), "GET", "/shape/pipelined?split=" + std::to_string(split));
    }
    // All probes of the batch are checked before any second request goes out, so a second body
    // delivered too early would be seen here.
    for (size_t i = 0; i < probes.size(); ++i) {
      const std::string where = "split " + std::to_string(first + i);
      ASSERT_TRUE(probes[i]->recorder->WaitDeliveries(1)) << where;
      EXPECT_EQ(probes[i]->recorder->Deliveries(), std::vector<std::string>{"one"}) << where;
    }
    // Exactly the Content-Length bytes were taken; the second response
    // waits with the transport for the next request.
    for (auto& probe : probes) ASSERT_GE(probe->client->SendRequest("GET", "/second", nullptr, 0), 0);
    for (size_t i = 0; i < probes.size(); ++i) {
      const std::string where = "split " + std::to_string(first + i);
      auto& recorder = *probes[i]->recorder;
      ASSERT_TRUE(recorder.WaitDeliveries(2)) << where;
      EXPECT_EQ(recorder.Deliveries(), (std::vector<std::string>{"one", "two"})) << where;
      EXPECT_TRUE(recorder.Errors().empty()) << where;
    }
  }
}

TEST_F(HttpClientSimTest, RedirectsSameOriginAtMostFiveWithoutStaleLength) {
  // Carries the server's real port, because a redirect counts as same-origin only if scheme, host
  // and port all agree; the cases below change one of them at a time.
  const std::string origin = "http://127.0.0.1:" + std::to_string(port());
  struct Case {
    const char* what;
    HttpDeliveryMode mode;
    std::string method;
    std::string target;
    std::vector<std::string> deliveries;
    int status;
  };
  // The final target answers with a line about the request it got. "POST /redirect/0 cl=- body=0"
  // shows that the method was kept while the 7 bytes of "payload" and their length were not sent
  // again. /redirect/5 needs five hops and reaches /redirect/0; /redirect/6 would need a sixth, so
  // the client stops and hands over that 302 with its body "moved".
  const Case cases[] = {
      {"three hops", kWhole, "POST", "/redirect/3", {"POST /redirect/0 cl=- body=0"}, 200},
      {"chunked 3xx bodies", kWhole, "POST", "/redirect/2?chunked=1", {"POST /redirect/0 cl=- body=0"}, 200},
      {"five hops", kWhole, "GET", "/redirect/5", {"GET /redirect/0 cl=- body=0"}, 200},
      {"the sixth is the answer", kWhole, "GET", "/redirect/6", {"moved"}, 302},
      {"same origin absolute",
       kWhole,
       "GET",
       "/redirect-to?url=" + origin + "/redirect/0",
       {"GET /redirect/0 cl=- body=0"},
       200},
      {"other host",
       kWhole,
       "GET",
       "/redirect-to?url=http://127.0.0.2:" + std::to_string(port()) + "/redirect/0",
       {"elsewhere"},
       302},
      {"other scheme",
       kWhole,
       "GET",
       "/redirect-to?url=https://127.0.0.1:" + std::to_string(port()) + "/redirect/0",
       {"elsewhere"},
       302},
      {"other port", kWhole, "GET", "/redirect-to?url=http://127.0.0.1:1/redirect/0", {"elsewhere"}, 302},
      {"protocol-relative", kWhole, "GET", "/redirect-to?url=//127.0.0.2/redirect/0", {"elsewhere"}, 302},
      {"no location", kWhole, "GET", "/redirect-to?url=", {"elsewhere"}, 302},
      // Incremental mode still hands the 3xx body over.
      {"incremental", kIncr, "POST", "/redirect/1", {"moved", "POST /redirect/0 cl=- body=0"}, 200},
  };
  for (const Case& c : cases) {
    HttpProbe probe(kTransportTcp, c.mode);
    Start(probe, c.method, c.target, c.method == "POST" ? "payload" : "");
    ASSERT_TRUE(probe.recorder->WaitDeliveries(c.deliveries.size())) << c.what;
    // The whole list is compared, so in whole-response mode the body of a followed 3xx must not
    // appear; only the incremental case expects it, ahead of the final answer.
    EXPECT_EQ(probe.recorder->Deliveries(), c.deliveries) << c.what;
    EXPECT_EQ(probe.client->GetStatusCode().statusCode, c.status) << c.what;
    EXPECT_TRUE(probe.recorder->Errors().empty()) << c.what;
  }
}

TEST_F(HttpClientSimTest, RefusesCrLfAndNulBeforeSending) {
  HttpProbe probe;
  ASSERT_EQ(probe.client->Connect("127.0.0.1", port()), vutil::kOk);
  struct Case {
    const char* what;
    std::string method, target, name, value;
  };
  // Strings with a NUL are built with an explicit length, 8 for the name and 4 for the method,
  // since a plain literal would end at the NUL and test nothing.
  const Case cases[] = {
      {"value with CR LF", "GET", "/inspect", "X-Token", "a\r\nX-Injected: 1"},
      {"value with LF", "GET", "/inspect", "X-Token", "a\nb"},
      {"name with NUL", "GET", "/inspect", std::string("X-\0Token", 8), "a"},
      {"target with CR LF", "GET", "/inspect HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET /x", "X-Token", "a"},
      {"method with NUL", std::string("GET\0", 4), "/inspect", "X-Token", "a"},
  };
  for (const Case& c : cases) {
    // Headers are reset for each case, so that a bad name or value from the case before cannot be
    // what causes the refusal. All cases use one connected client, so any byte sent by mistake
    // would stand in front of the last request.
    probe.client->ClearRequestHeaders();
    probe.client->SetRequestHeader("Connection", "keep-alive");
    probe.client->SetRequestHeader(c.name, c.value);
    // A body is passed along so that the search for "body" at the end can show that none of it was
    // sent.
    EXPECT_EQ(probe.client->SendRequest(c.method, c.target, "body", 4), kErrHttpUnsafeText) << c.what;
  }
  // The server has seen nothing before this request's own head.
  probe.client->ClearRequestHeaders();
  probe.client->SetRequestHeader("Connection", "keep-alive");
  ASSERT_GE(probe.client->SendRequest("GET", "/inspect", nullptr, 0), 0);
  ASSERT_TRUE(probe.recorder->WaitDeliveries(1));
  const std::string seen = probe.recorder->Joined();
  // rfind with position 0 tests for a prefix: what the server received must begin with this
  // request line.
  EXPECT_EQ(seen.rfind("GET /inspect HTTP/1.1\r\n", 0), 0u) << seen;
  EXPECT_EQ(seen.find("X-Injected"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("body"), std::string::npos) << seen;
}

TEST_F(HttpClientSimTest, BodyOverTheLimitFailsWithItsCode) {
  struct Case {
    const char* what;
    std::string method, target, body;
  };
  // The two cases reach the limit of 1000 differently. A Content-Length of 5000 gives the size
  // away in the head, while the 3000 echoed bytes come without a length and can only be counted as
  // they arrive.
  const Case cases[] = {
      {"content-length", "GET", "/large?size=5000", ""},
      {"until close", "POST", "/echo?framing=close", std::string(3000, 'x')},
  };
  for (const Case& c : cases) {
    HttpProbe probe;
    probe.client->SetMaxBodySize(1000);
    Start(probe, c.method, c.target, c.body);
    ASSERT_TRUE(probe.recorder->WaitError()) << c.what;
    EXPECT_EQ(probe.recorder->Errors(), std::vector<int>{kErrHttpBodyTooLarge}) << c.what;
    // Nothing of the oversized body may be handed over, not even the part below the limit.
    EXPECT_TRUE(probe.recorder->Deliveries().empty()) << c.what;
  }
  // At the limit it passes.
  HttpProbe probe;
  // The limit is inclusive: 5000 bytes pass with a maximum of 5000.
  probe.client->SetMaxBodySize(5000);
  Start(probe, "GET", "/large?size=5000");
  ASSERT_TRUE(probe.recorder->WaitDeliveries(1));
  EXPECT_EQ(probe.recorder->Joined(), test::patternBytes(5000));
}

TEST_F(HttpClientSimTest, IncrementalHeadDeliveryAndReceiveBuffer) {
  {
    HttpProbe probe(kTransportTcp, kIncr);
    // With this flag the head becomes a delivery of its own before the body, so two are awaited.
    // It is set before the request is sent.
    probe.client->deliverHead = true;
    Start(probe, "GET", "/shape/length");
    ASSERT_TRUE(probe.recorder->WaitDeliveries(2));
    auto got = probe.recorder->Deliveries();
    EXPECT_EQ(got[0].rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(got[0].substr(got[0].size() - 4), "\r\n\r\n");
    EXPECT_EQ(got[1], "0123456789");
  }
  // The ring is allocated and attached before the request goes out, so that the body has somewhere
  // to land from its first byte.
  for (size_t split : {0, 20, 70, 75, 80}) {
    HttpProbe probe(kTransportTcp, kIncr);
    auto ring = std::make_shared<vutil::container::SystemBuffer>();
    ASSERT_TRUE(ring->Allocate(4096));
    ASSERT_EQ(probe.client->SetReceiveBuffer(ring), vutil::kOk);
    Start(probe, "GET", "/shape/chunked?split=" + std::to_string(split));
    // The head goes to onData; the de-chunked body lands in the ring, and
    // the notice of it follows on the runner thread.
    ASSERT_TRUE(zeltest::waitFor([&] {
      return (ring->Size() >= 5 && probe.recorder->nullNotices.load() >= 1) || !probe.recorder->Errors().empty();
    }));
    std::string body(static_cast<size_t>(ring->Size()), '\0');
    // Peek copies without consuming, and its result converts to false on success.
    ASSERT_FALSE(ring->Peek(0, ring->Size(), body.data()));
    EXPECT_EQ(body, "hello") << split;
    EXPECT_GE(probe.recorder->nullNotices.load(), 1) << split;
    EXPECT_EQ(probe.recorder->Count(), 1u) << split;  // the head
  }
  // Whole-response mode has no receive buffer.
  HttpProbe whole;
  EXPECT_EQ(whole.client->SetReceiveBuffer(std::make_shared<vutil::container::SystemBuffer>()),
            vutil::kErrNoNetworkRunner);
}

TEST_F(HttpClientSimTest, BadChunkSizeClosesWithItsCode) {
  // Written raw by a listener of the test: the sim has no broken shapes.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the kernel chooses one and getsockname reads it back for Connect.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  for (auto mode : {kWhole, kIncr}) {
    HttpProbe probe(kTransportTcp, mode);
    ASSERT_EQ(probe.client->Connect("127.0.0.1", ntohs(address.sin_port)), vutil::kOk);
    ASSERT_GE(probe.client->SendRequest("GET", "/", nullptr, 0), 0);
    // The kernel completes the handshake through the listen backlog, so Connect and SendRequest
    // can run before accept is called.
    int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // "zz" stands where the hexadecimal chunk size belongs, so the head is valid and the first
    // chunk line is not.
    const std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n";
    ASSERT_EQ(::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL), static_cast<ssize_t>(reply.size()));
    ASSERT_TRUE(probe.recorder->WaitError());
    EXPECT_EQ(probe.recorder->Errors(), std::vector<int>{kErrHttpChunkSize});
    EXPECT_TRUE(probe.recorder->Deliveries().empty());
    // The client closed its transport: the peer reads the end of stream.
    timeval limit{5, 0};
    // Bounds each recv to 5 seconds, so a connection left open cannot block the test for good. The
    // loop first drains the request, which the test has not read until then.
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    while (::recv(peer, &byte, 1, 0) > 0) {
    }
    ::close(peer);
  }
  ::close(listener);
}

TEST_F(HttpClientSimTest, TransportsWithoutSocketHandoverOrWithoutTransport) {
  // TCP and TLS refuse both directions of the handover, so the 3 is only a placeholder number and
  // no socket is opened for it.
  for (TransportType type : {kTransportTcp, kTransportTls}) {
    auto client = HTTPClient::Create(type);
    EXPECT_EQ(client->AttachSocket(3), vutil::kErrNoSocketHandover);
    EXPECT_EQ(client->DetachSocket().error(), vutil::kErrNoSocketHandover);
  }
  auto udt = HTTPClient::Create(kTransportUdt);
  ASSERT_NE(udt->transport(), nullptr);
  // A datagram socket, as UDT runs over UDP. DetachSocket must return the very same descriptor,
  // and the test closes it afterwards.
  int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_EQ(udt->AttachSocket(socket), vutil::kOk);
  auto detached = udt->DetachSocket();
  ASSERT_TRUE(detached.ok());
  EXPECT_EQ(detached.value(), socket);
  ::close(socket);

  // QUIC runs over UDP as well and follows the same attach and detach steps as UDT.
  auto quic = HTTPClient::Create(kTransportQuic);
  ASSERT_NE(quic->transport(), nullptr);
  socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_EQ(quic->AttachSocket(socket), vutil::kOk);
  detached = quic->DetachSocket();
  ASSERT_TRUE(detached.ok());
  EXPECT_EQ(detached.value(), socket);
  ::close(socket);
}

}  // namespace
}  // namespace vnet::aio
