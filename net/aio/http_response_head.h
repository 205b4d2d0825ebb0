// Parsing of an HTTP/1.1 response head (status line and header lines) out of
// the bytes received so far, with no I/O: HTTPClient calls it on every
// delivery until a head is complete, and tests and the fuzz target call it
// on byte strings.
//
// The header map keeps names as the peer wrote them (lookups by exact
// name), but the three names that decide framing and connection reuse are
// also read whatever their case, since a proxy may send them in lower case.
//
// Threads: plain functions over their arguments; call them from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vnet::aio {

struct HttpResponseHead {
  // Bytes of the head, blank line included.
  int headLength = 0;
  int32_t statusCode = 0;
  int32_t subStatusCode = 0;
  // Names as written (at most 127 characters), values at most 1023
  // characters; a repeated name keeps the last value; a name that contains
  // "secret-key-id" is stored as "secret-key-id".
  std::unordered_map<std::string, std::string> headers;
  // The last "Connection", "Transfer-Encoding" and "Content-Length" lines,
  // names compared ignoring case, values without trailing white space.
  bool hasConnection = false;
  std::string connection;
  bool hasTransferEncoding = false;
  std::string transferEncoding;
  bool hasContentLength = false;
  std::string contentLength;
};

inline constexpr int kMaxHeaderNameLength = 127;
inline constexpr int kMaxHeaderValueLength = 1023;
inline constexpr int kMaxStatusTokenLength = 15;

// Parses the head at the start of data. False while the bytes hold no
// complete head (no CR LF CR LF, or no "HTTP/" and space before it); head is
// then left as it was. Lines without a colon, and names longer than 127
// characters, are skipped; the head still counts.
bool parseHttpResponseHead(const char* data, size_t length, HttpResponseHead* head);

// The leading decimal digits of text (0 when there are none), saturating at
// the largest signed 64-bit value.
int64_t leadingDecimal(std::string_view text);

// "chunked" ignoring case (and nothing else: "gzip, chunked" is not).
bool isChunkedCoding(std::string_view value);

// The case-insensitive comparison the framing rules use.
bool equalsNoCase(std::string_view a, std::string_view b);

}  // namespace vnet::aio
