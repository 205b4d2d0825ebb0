/*
 * Turns the bytes received so far into a status code, a sub-status and a header map, or nothing
 * while the blank line that ends the head is still to come. parseHttpResponseHead finds that end
 * first, reads the status token after the first space, then passes each later line to storeLine.
 * No state is kept between calls, so the caller presents the head again from its first byte when
 * more has arrived.
 */
#include "net/aio/http_response_head.h"

#include <algorithm>
#include <limits>

namespace vnet::aio {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trimTrailing(std::string_view text) {
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

void storeLine(std::string_view line, HttpResponseHead* head) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon > static_cast<size_t>(kMaxHeaderNameLength)) return;
  std::string name(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && isSpace(value.front())) value.remove_prefix(1);
  if (value.size() > static_cast<size_t>(kMaxHeaderValueLength)) value = value.substr(0, kMaxHeaderValueLength);

  // Trailing white space is cut only from these copies, so that "close " still compares equal to
  // "close"; the map entry below keeps it.
  if (equalsNoCase(name, "Connection")) {
    head->hasConnection = true;
    head->connection = std::string(trimTrailing(value));
  } else if (equalsNoCase(name, "Transfer-Encoding")) {
    head->hasTransferEncoding = true;
    head->transferEncoding = std::string(trimTrailing(value));
  } else if (equalsNoCase(name, "Content-Length")) {
    head->hasContentLength = true;
    head->contentLength = std::string(trimTrailing(value));
  }
  // The match is case-sensitive and covers any name containing the text, so "x-secret-key-id" and
  // "secret-key-id" share one entry and the later line wins.
  if (name.find("secret-key-id") != std::string::npos) name = "secret-key-id";
  head->headers[name] = std::string(value);
}

}  // namespace

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int64_t leadingDecimal(std::string_view text) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const int digit = c - '0';
    // Tests before multiplying, so value never overflows: at 922337203685477580 a further digit 7
    // still fits and gives exactly kMax, while an 8 returns kMax early.
    if (value > (kMax - digit) / 10) return kMax;
    value = value * 10 + digit;
  }
  return value;
}

bool isChunkedCoding(std::string_view value) { return equalsNoCase(value, "chunked"); }

bool parseHttpResponseHead(const char* data, size_t length, HttpResponseHead* head) {
  if (data == nullptr || head == nullptr) return false;
  const std::string_view bytes(data, length);
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  const std::string_view region = bytes.substr(0, end + 2);  // through the last header line's CR LF
  const size_t space = region.find(' ');
  if (region.find("HTTP/") == std::string_view::npos || space == std::string_view::npos) return false;

  // Filled apart from *head and moved over it whole at the end, so no flag or header of an earlier
  // response survives.
  HttpResponseHead parsed;
  parsed.headLength = static_cast<int>(std::min<size_t>(end + 4, static_cast<size_t>(std::numeric_limits<int>::max())));

  size_t tokenEnd = space + 1;
  while (tokenEnd < region.size() && !isSpace(region[tokenEnd]) && tokenEnd - (space + 1) < kMaxStatusTokenLength) {
    ++tokenEnd;
  }
  const std::string_view token = region.substr(space + 1, tokenEnd - (space + 1));
  auto toInt32 = [](int64_t v) {
    return static_cast<int32_t>(std::min<int64_t>(v, std::numeric_limits<int32_t>::max()));
  };
  parsed.statusCode = toInt32(leadingDecimal(token));
  // A dot is preferred to a hyphen as separator: "403.7" gives 403 and 7, "403-7" the same, and
  // plain "403" leaves the sub-status 0.
  size_t mark = token.find('.');
  if (mark == std::string_view::npos) mark = token.find('-');
  if (mark != std::string_view::npos) parsed.subStatusCode = toInt32(leadingDecimal(token.substr(mark + 1)));

  size_t lineStart = region.find("\r\n", space);
  if (lineStart != std::string_view::npos) {
    lineStart += 2;
    while (lineStart < region.size()) {
      size_t lineEnd = region.find("\r\n", lineStart);
      if (lineEnd == std::string_view::npos) lineEnd = region.size();
      std::string_view line = region.substr(lineStart, lineEnd - lineStart);
      // A lone CR or LF inside a line ends it.
      const size_t lf = line.find_first_of("\r\n");
      // What follows the lone CR or LF is dropped, not read as another header: "A: 1\nB: 2" stores
      // only A with value "1".
      if (lf != std::string_view::npos) line = line.substr(0, lf);
      if (!line.empty()) storeLine(line, &parsed);
      lineStart = lineEnd + 2;
    }
  }
  *head = std::move(parsed);
  return true;
}

}  // namespace vnet::aio
