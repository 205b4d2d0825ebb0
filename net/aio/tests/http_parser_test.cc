/*
 * Checks the response-head parser and the chunk decoder on literal text, without sockets. The head
 * parser is a single call that fills an HttpResponseHead or returns false. The chunk parser keeps
 * its state between Feed calls and reports a status and a consumed count; the caller must offer
 * unconsumed bytes again, which feedSplit does for the split test. Decoded data goes to a sink
 * callback, whose error ends the feed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/aio/http_chunk_parser.h"
#include "net/aio/http_response_head.h"

namespace vnet::aio {
namespace {

TEST(HttpResponseHeadTest, ParsesStatusAndHeadersAsWritten) {
  struct Case {
    const char* text;
    int status;
    int sub;
  };
  // The sub-status may follow a dot or a hyphen, and a status too large for an int is held at
  // 2147483647.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", 200, 0},
      {"HTTP/1.1 401.2 Unauthorized\r\n\r\n", 401, 2},
      {"HTTP/1.0 403-14 Forbidden\r\n\r\n", 403, 14},
      {"HTTP/1.1 99999999999999 Huge\r\n\r\n", 2147483647, 0},
  };
  for (const Case& c : cases) {
    HttpResponseHead head;
    ASSERT_TRUE(parseHttpResponseHead(c.text, std::string(c.text).size(), &head)) << c.text;
    EXPECT_EQ(head.statusCode, c.status) << c.text;
    EXPECT_EQ(head.subStatusCode, c.sub) << c.text;
  }

  const std::string text =
      "HTTP/1.1 200 OK\r\ncontent-length: 12 \r\nCONNECTION: Close\r\nX-secret-key-id-b: sk\r\n"
      "Dup: one\r\nDup: two\r\nno colon line\r\nEmpty:\r\n" +
      std::string(200, 'N') + ": long name\r\nBig: " + std::string(2000, 'v') + "\r\n\r\nBODY";
  HttpResponseHead head;
  ASSERT_TRUE(parseHttpResponseHead(text.data(), text.size(), &head));
  // headLength includes the blank line, so only the 4 bytes of "BODY" are left out.
  EXPECT_EQ(head.headLength, static_cast<int>(text.size()) - 4);
  // The map keeps the peer's spelling; the framing fields do not care.
  EXPECT_EQ(head.headers.count("content-length"), 1u);
  EXPECT_EQ(head.headers.count("Content-Length"), 0u);
  EXPECT_TRUE(head.hasContentLength);
  EXPECT_EQ(head.contentLength, "12");
  EXPECT_EQ(head.connection, "Close");
  // The field written as X-secret-key-id-b is expected under this shorter key.
  EXPECT_EQ(head.headers.at("secret-key-id"), "sk");
  // The later of two equal names wins.
  EXPECT_EQ(head.headers.at("Dup"), "two");
  EXPECT_EQ(head.headers.at("Empty"), "");
  // The 2000-character value is cut to 1023.
  EXPECT_EQ(head.headers.at("Big").size(), 1023u);
  EXPECT_EQ(head.headers.size(), 6u);  // no colon and the 200-character name are skipped
}

TEST(HttpResponseHeadTest, IncompleteUntilTheBlankLineAtEverySplit) {
  const std::string text = "HTTP/1.1 204 No Content\r\nA: b\r\n\r\n";
  // Covers each proper prefix, up to the one that lacks only the final line feed.
  for (size_t cut = 0; cut < text.size(); ++cut) {
    HttpResponseHead head;
    EXPECT_FALSE(parseHttpResponseHead(text.data(), cut, &head)) << cut;
  }
  HttpResponseHead head;
  // These texts do end in a blank line but have no usable status line, so false does not always
  // mean that more bytes would help.
  for (const char* notHead : {"garbage\r\n\r\n", "HTTP/1.1\r\n\r\n"}) {
    EXPECT_FALSE(parseHttpResponseHead(notHead, std::string(notHead).size(), &head)) << notHead;
  }
}

TEST(HttpResponseHeadTest, ContentLengthAndCodingHelpers) {
  // Reading stops at the first non-digit, gives 0 without any digit, and is held at INT64_MAX on
  // overflow.
  EXPECT_EQ(leadingDecimal("10abc"), 10);
  EXPECT_EQ(leadingDecimal("x"), 0);
  EXPECT_EQ(leadingDecimal("99999999999999999999999"), INT64_MAX);
  EXPECT_TRUE(isChunkedCoding("Chunked"));
  EXPECT_FALSE(isChunkedCoding("gzip, chunked"));
}

// Feeds text to a parser in two pieces split at cut, the way a transport
// offers it again: what a Feed leaves unconsumed comes back in front of the
// next piece.
struct ChunkRun {
  std::string body;
  int status = HttpChunkParser::kNeedMore;
  size_t consumed = 0;
};

ChunkRun feedSplit(const std::string& text, size_t cut) {
  HttpChunkParser parser;
  ChunkRun run;
  auto sink = [&run](const char* d, int n) {
    run.body.append(d, static_cast<size_t>(n));
    return 0;
  };
  std::string pending = text.substr(0, cut);
  // The second round runs even if the first completed the body. With the cut at the end of the
  // text, the finished parser is offered the next response and must take none of it.
  for (int piece = 0; piece < 2; ++piece) {
    if (piece == 1) pending += text.substr(cut);
    auto step = parser.Feed(pending.data(), static_cast<int>(pending.size()), sink);
    run.status = step.status;
    run.consumed += static_cast<size_t>(step.consumed);
    pending.erase(0, static_cast<size_t>(step.consumed));
    if (step.status < 0) break;
  }
  return run;
}

TEST(HttpChunkParserTest, DecodesAtEverySplitAndStopsAtTheTrailerEnd) {
  struct Case {
    std::string text;
    std::string body;
  };
  // The size E is 14: " in", two CR LF pairs and "chunks." make 3 + 4 + 7 bytes, so line ends
  // inside the data must not be read as framing. The extension after ";" and the blanks before 5
  // are skipped.
  const Case cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"4;ext=1\r\nWiki\r\n  5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nX-T: 1\r\n\r\n",
       "Wikipedia in\r\n\r\nchunks."},
      {"0\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    const std::string withNext = c.text + "HTTP/1.1 200 OK\r\n";
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      ChunkRun run = feedSplit(withNext, cut);
      EXPECT_EQ(run.status, HttpChunkParser::kComplete) << c.text << " cut " << cut;
      EXPECT_EQ(run.body, c.body) << c.text << " cut " << cut;
      // The next response's bytes are left alone.
      EXPECT_EQ(run.consumed, c.text.size()) << c.text << " cut " << cut;
    }
  }
}

TEST(HttpChunkParserTest, LastChunkBeforeItsTrailerEnds) {
  HttpChunkParser parser;
  const std::string text = "3\r\nabc\r\n0\r\n";
  // All 11 bytes are consumed, yet the status stays at kLastChunk until the blank line that ends
  // the trailer arrives.
  auto step = parser.Feed(text.data(), static_cast<int>(text.size()), nullptr);
  EXPECT_EQ(step.status, HttpChunkParser::kLastChunk);
  EXPECT_EQ(step.consumed, static_cast<int>(text.size()));
  EXPECT_TRUE(parser.lastChunkSeen());
  step = parser.Feed("\r\n", 2, nullptr);
  EXPECT_EQ(step.status, HttpChunkParser::kComplete);
  EXPECT_EQ(step.consumed, 2);
}

TEST(HttpChunkParserTest, RefusesBadSizesAndPassesSinkErrors) {
  // In order: no hexadecimal digit, an empty size, 2147483648, which is one more than an int
  // holds, and a far larger number.
  for (const char* bad : {"zz\r\n", "\r\n", "80000000\r\n", "fffffffffffffffff\r\n"}) {
    HttpChunkParser parser;
    auto step = parser.Feed(bad, static_cast<int>(std::string(bad).size()), nullptr);
    EXPECT_EQ(step.status, kErrHttpChunkSize) << bad;
    // The code is its own, so logs and callers name it as a chunk fault.
    EXPECT_STREQ(vutil::resultCodeName(step.status), "kErrHttpChunkSize") << bad;
  }
  HttpChunkParser parser;
  auto step = parser.Feed("4\r\nabcd\r\n", 9, [](const char*, int) { return -600155; });
  EXPECT_EQ(step.status, -600155);
  // Only the size line "4\r\n" counts as consumed; the data the sink refused does not.
  EXPECT_EQ(step.consumed, 3);
}

}  // namespace
}  // namespace vnet::aio
