// The test side of the simulated relay (tests/sim/sim_relay.py): scripting
// its answers through its plain control port, and reading the requests it
// logged.
//
//   zeltest::postRelayScript(sim.Port("relay-control"),
//                            R"({"stream":[{"status":404}]})");
//   auto seen = zeltest::relayRequests(sim);   // every request so far
//
// Thread safety: free functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/sim_process.h"

namespace zeltest {

struct RelayRequestLine {
  std::string listener;  // "relay" or "relay-alt"
  std::string method;
  std::string path;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent

  // The value of a header (exact name), "" when absent.
  std::string Header(const std::string& name) const;
  // The "service" of a relay-control body, "" for a stream request.
  std::string Command() const;
};

// POSTs the JSON text to "/script" (or path) of the control port on
// 127.0.0.1; true on a 200 answer.
bool postRelayScript(uint16_t controlPort, const std::string& json, const std::string& path = "/script");

// The "relay-request" lines the simulator printed so far, in order.
std::vector<RelayRequestLine> relayRequests(const SimProcess& sim);

}  // namespace zeltest
