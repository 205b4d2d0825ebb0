// Relay answers come from the platform, the device and the relay master:
// every reader must give a code (never throw or crash), a failed answer
// never marks the relay ready with an address, and a ready one always
// names a host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/p2p/relay/relay_bodies.h"

namespace {

using namespace vnet::p2p;

void requireReadyHasHost(int32_t code, const RelayVer1ProtocolVar& var) {
  if (code == 0 && var.ready && var.host.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  for (const bool readiness : {false, true}) {
    RelayVer1ProtocolVar var;
    const int32_t code = readCloudAnswer(&body, readiness, &var);
    if (code != 0 && code != kPlatformRelayPreparing && var.ready) std::abort();
    requireReadyHasHost(code, var);
  }
  {
    RelayVer1ProtocolVar var;
    var.version = "1.2";
    std::string uuid = "untouched";
    const int32_t code = readVmsAnswer(&body, &var, &uuid);
    if (code != 0 && uuid != "untouched") std::abort();
    requireReadyHasHost(code, var);
  }
  for (int32_t versionCode = 1; versionCode <= 3; ++versionCode) {
    RelayVer1ProtocolVar var;
    (void)readRequestRelayAnswer(versionCode, &body, &var);
  }
  {
    RelayVer1ProtocolVar var;
    const int32_t code = readRelay20RequestAnswer(&body, &var);
    if (code != 0 && var.ready) std::abort();
  }
  {
    P2PParams params;
    RelayStreamParams relay;
    relay.relayHttpsAddress = "relay.zelsim.test:443";
    RelayVer2ProtocolVar var;
    bool drop = false;
    const int32_t code = readRelayServerAnswer(&body, &params, &relay, &var, &drop);
    if (code == 0 && relay.relayHttpsAddress.empty()) std::abort();
  }
  {
    int32_t lifetime = -1;
    if (readPrePostConnectLifetime(&body, &lifetime) != 0 && lifetime != -1) std::abort();
  }
  {
    RelayProtocolVar var;
    std::string out;
    (void)buildPassthroughCommand(body.data(), static_cast<int32_t>(body.size()), var, &out);
  }
  return 0;
}
