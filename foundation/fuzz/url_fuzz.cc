// Feeds the address and URL parsers arbitrary text. The first byte picks the
// parser; the rest is the text, in libFuzzer's own block of exactly its size,
// so any read past the end is an overrun. Each parser's result is checked
// against what its contract promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/log.h"
#include "foundation/net_address.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool isSuffixOf(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() == whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool quiet = [] {
    vutil::Log::Instance().SetSinkForTesting([](std::string_view) {});  // parseUrl logs every failure
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  switch (data[0] % 5) {
    case 0: {
      std::string host = "unset";
      int32_t port = 7;
      std::string path = "unset";
      if (vutil::parseUrl(text, &host, &port, &path)) {
        require(text.starts_with("http://") || text.starts_with("https://"));
        require(!host.empty());
        require(path == "unset" || (path[0] == '/' && text.ends_with(path)));
      }
      break;
    }
    case 1: {
      std::string host;
      int32_t port = 0;
      const bool ok = vutil::parseHostPort(text, 1234, &host, &port);
      require(host.size() <= 253);
      require(ok || host.empty());
      require(port >= 0 && port <= 99999);
      break;
    }
    case 2: {
      int32_t family = 0;
      const bool valid = vutil::isValidIp(text, &family);
      require(valid == (vutil::isIPv4(text) || vutil::isIPv6(text)));
      require(valid ? (family == vutil::kAddressFamilyIPv4 || family == vutil::kAddressFamilyIPv6) : family == 0);
      if (vutil::isPrivateIPv4(text)) require(vutil::isIPv4(text));
      break;
    }
    case 3: {
      const uint64_t mac = vutil::macFromString(text);
      require(mac >> 48 == 0);
      if (mac != 0) require(vutil::macFromString(vutil::macToString(mac, '-')) == mac);
      break;
    }
    case 4: {
      int32_t port = 0;
      const std::string_view rest = vutil::stripUrlScheme(text, &port);
      require(isSuffixOf(rest, text));
      require(port == -1 || port == 80 || port == 443 || port == 554);
      const std::string terminated(text);
      const char* after = vutil::stripUrlScheme(terminated.c_str());
      require(after == terminated.c_str() + (text.size() - rest.size()));
      break;
    }
  }
  return 0;
}
