// Pipe selection: which pipe kind a request gets, what its requester is
// told and in which order, the failure codes and the NPM lines, over the
// request's connection kinds, the device's protocol versions, the relay mode
// and the servers the user parameters hold. A real manager and P2P context
// with fake protocols that connect at once.
#include <gtest/gtest.h>

#include <ctime>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "net/npm/npm_errors.h"
#include "net/npm/pipe.h"
#include "net/p2p/tests/pipes_fixture.h"

namespace vnet::npm::testing {
namespace {

constexpr int32_t kRequestId = -100;   // stands for the request's own identifier
// Neither marker may equal the other or -1, because the rows use a literal -1 for an answer that
// has no pipe and the test passes that value through unchanged.
constexpr int32_t kStunPipeId = -200;  // stands for the listed STUN pipe's identifier

// One answer the requester should get. A row cannot ask for a broken notice or a pre-relay flag:
// the test fills both in as false.
struct Expected {
  int32_t pipeId;
  int32_t code;
  int32_t source;
  bool buffers;
};

// The rows below fill this by position, so a field added or moved here shifts the values in each
// row of the table.
struct Row {
  const char* name;
  // Connection kinds as bits, so 4 | 2 asks for LAN and STUN together and 3 is relay plus STUN.
  int32_t tryType;
  const char* stun;
  const char* relay;
  int32_t relayMode;
  // {} keeps the defaults of Servers; without() switches single entries off.
  Servers servers;
  bool connectedStunFirst;  // a connected STUN pipe that allows the request waits
  // With 1, a request for kinds 3 lists only {-1}; the same request with 0 lists {1, -1}.
  uint8_t skipStun;
  std::vector<int32_t> kinds;  // listed pipe kinds afterwards, in order
  // In the order of arrival. Its size is also the number of answers the test waits for.
  std::vector<Expected> told;
  // An empty string is a check too: the request must then write no NPM line at all. Otherwise
  // exactly one line must match, though a failed creation may write a second, different one.
  const char* npmLine;  // "" for none
  const char* logLine;  // "" for none checked
};

// Takes pointers to members, so a row names what is missing: without(&Servers::stunHost,
// &Servers::relayAddress) clears those two and leaves the rest. Only b and c may be null; a is
// used unchecked.
Servers without(bool Servers::*a, bool Servers::*b = nullptr, bool Servers::*c = nullptr) {
  Servers servers;
  servers.*a = false;
  if (b) servers.*b = false;
  if (c) servers.*c = false;
  return servers;
}

// Short names for the table. Both codes come with pipe id -1 and source 0, but kNoPipe rows end
// with an empty pipe list while kNoRelay rows still list a background STUN pipe.
const int32_t kNoPipe = kErrNoPipe;
const int32_t kNoRelay = kErrRelayVersionUnsupported;

// The SDK road first: tryType 1 with relayMode 1.
const std::vector<Row> kRows = {
    {"sdk relay 1.3", 1, "", "1.3", 1, {}, false, 0, {-1}, {{kRequestId, 0, 1, true}}, "", ""},
    {"sdk relay 2.0", 1, "", "2.0", 1, {}, false, 0, {-1}, {{kRequestId, 0, 1, true}}, "", ""},
    {"sdk relay 1.10 is above 1.3", 1, "", "1.10", 1, {}, false, 0, {-1}, {{kRequestId, 0, 1, true}}, "", ""},
    {"sdk relay 1.2: a version-0 pipe, which relay mode 1 refuses",
     1,
     "",
     "1.2",
     1,
     {},
     false,
     0,
     {},
     {{-1, kNoPipe, 0, false}},
     "request failed, pipe is nullptr, PipeRequest, model-4, text-8, ch:1, streamType:0, id:",
     "ZELCloudSDK create pipe failed, not support pipe Type"},
    {"sdk relay empty",
     1,
     "",
     "",
     1,
     {},
     false,
     0,
     {},
     {{-1, kNoPipe, 0, false}},
     "request failed, pipe is nullptr",
     ""},
    {"sdk empty service key",
     1,
     "",
     "1.3",
     1,
     without(&Servers::serviceKey),
     false,
     0,
     {},
     {{-1, kNoPipe, 0, false}},
     "request failed, pipe is nullptr",
     "ZELCloudSDK create pipe failed, server info error"},
    {"sdk without gateway",
     1,
     "",
     "1.3",
     1,
     without(&Servers::gateway),
     false,
     0,
     {},
     {{-1, kNoPipe, 0, false}},
     "request failed, pipe is nullptr",
     "server info error"},
    // Relay mode 2: servers come from the user parameters.
    {"relay, token and STUN host only",
     1,
     "",
     "1.3",
     2,
     without(&Servers::relayAddress),
     false,
     0,
     {-1},
     {{kRequestId, 0, 1, true}},
     "",
     ""},
    {"relay without token",
     1,
     "",
     "1.3",
     2,
     without(&Servers::token),
     false,
     0,
     {},
     {{-1, kNoPipe, 0, false}},
     "create pipe failed, type:-1, Token:0, stun:9, relay http:0, relay https14",
     "server info not inited"},
    {"relay without STUN host or relay address",
     1,
     "",
     "1.3",
     2,
     without(&Servers::stunHost, &Servers::relayAddress),
     false,
     0,
     {},
     {{-1, kNoPipe, 0, false}},
     "create pipe failed, type:-1, Token:12, stun:0, relay http:0, relay https0",
     ""},
    {"relay 1.10 with STUN 1.0", 1, "1.0", "1.10", 2, {}, false, 0, {-1}, {{kRequestId, 0, 1, true}}, "", ""},
    // Fixed kinds.
    {"LAN before STUN", 4 | 2, "1.1", "1.3", 2, {}, false, 0, {-3}, {{kRequestId, 0, 4, true}}, "", ""},
    {"LAN needs no servers",
     4,
     "",
     "",
     2,
     without(&Servers::token, &Servers::stunHost, &Servers::relayAddress),
     false,
     0,
     {-3},
     {{kRequestId, 0, 4, true}},
     "",
     ""},
    {"multicast", 8 | 1, "", "1.3", 2, {}, false, 0, {-4}, {{kRequestId, 0, 8, false}}, "", ""},
    {"private server", 16, "", "", 2, {}, false, 0, {-5}, {{kRequestId, 0, 16, true}}, "", ""},
    {"private server without its address",
     16,
     "",
     "",
     2,
     without(&Servers::privateServer),
     false,
     0,
     {},
     {{-1, kNoPipe, 0, false}},
     "request failed, pipe is nullptr",
     "vms private server info not inited"},
    {"version 0: punch first", 3, "1.0", "1.2", 2, {}, false, 0, {-2}, {{kRequestId, 0, 2, true}}, "", ""},
    {"version 0 relay only", 1, "1.0", "1.2", 2, {}, false, 0, {-2}, {{kRequestId, 0, 1, true}}, "", ""},
    {"version 0 without token",
     3,
     "1.0",
     "1.2",
     2,
     without(&Servers::token),
     false,
     0,
     {},
     {{-1, kNoPipe, 0, false}},
     "create pipe failed, type:-2, Token:0",
     ""},
    {"STUN 1.10 is above 1.1: no version-0 pipe",
     2,
     "1.10",
     "1.2",
     2,
     {},
     false,
     0,
     {1},
     {{-1, kNoRelay, 0, false}},
     "",
     ""},
    // The STUN road.
    {"STUN alone: a background STUN pipe, -600308",
     2,
     "1.1",
     "1.3",
     2,
     {},
     false,
     0,
     {1},
     {{-1, kNoRelay, 0, false}},
     "",
     "Create stun Pipe["},
    {"STUN and relay 1.2: -600308", 3, "1.1", "1.2", 2, {}, false, 0, {1}, {{-1, kNoRelay, 0, false}}, "", ""},
    {"STUN and relay 1.3: the relay serves",
     3,
     "1.1",
     "1.3",
     2,
     {},
     false,
     0,
     {1, -1},
     {{kRequestId, 0, 1, true}},
     "",
     ""},
    {"skipStun: relay only", 3, "1.1", "1.3", 2, {}, false, 1, {-1}, {{kRequestId, 0, 1, true}}, "", ""},
    {"connected STUN pipe, then the relay: two answers",
     3,
     "1.1",
     "1.3",
     2,
     {},
     true,
     0,
     {1, 1, -1},
     {{kStunPipeId, 0, 2, true}, {kRequestId, 0, 1, true}},
     "",
     "Return stun directly"},
    {"connected STUN pipe alone: it takes the request",
     2,
     "1.1",
     "1.3",
     2,
     {},
     true,
     0,
     {1, 1},
     {{kRequestId, 0, 2, true}},
     "",
     "Return stun directly"},
};

class PipeSelectionTest : public PipesTest {};

// Each row gets its own world, requesters and log capture, so pipes, answers and lines cannot leak
// from one row to the next. A failed ASSERT ends the whole table at that row, while a failed
// EXPECT lets the later rows run.
TEST_F(PipeSelectionTest, OneTableGivesKindsAnswersCodesAndLines) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    zeltest::LogCapture logs;
    // Declared before the manager: its stop still tells them.
    Requester first;
    Requester requester;
    // A NAT type is forced where a STUN pipe must connect.
    PipeWorld world(row.connectedStunFirst ? 5 : NetworkPipeManager::kNatTypeUndetected);
    world.Start(row.servers);
    int32_t stunPipeId = -1;
    if (row.connectedStunFirst) {
      // This request goes to its own requester, whose one answer is waited for here, so that the
      // row's requester sees nothing but the answers to the row's request.
      world.Request(PipeWorld::Dev(2, row.stun, row.relay), first);
      ASSERT_TRUE(first.WaitCount(1));
      // The answer does not mean that the pipe has connected, so its state is polled, on the
      // manager's thread where the pipe list is read.
      ASSERT_TRUE(zeltest::waitFor([&] {
        return world.OnManager([&] {
          const auto& pipes = world.Pipes();
          return pipes.size() == 1 && pipes.at(0)->connectedKinds() == kKindStunPunch;
        });
      }));
      stunPipeId = world.OnManager([&] { return world.Pipes().at(0)->pipeId(); });
      // Allows request type 0 on the connected pipe. It has to come before the row's request, or
      // the pipe is skipped and the relay alone answers.
      world.manager->UpdateStunAvailable("dev-1", "", {0}, true, false);
    }
    auto dev = PipeWorld::Dev(row.tryType, row.stun, row.relay, row.relayMode);
    dev->skipStun = row.skipStun;
    const int32_t id = world.Request(dev, requester);
    ASSERT_TRUE(requester.WaitCount(row.told.size()));
    // The wait ends once the expected number of answers is there. Settling gives a surplus answer
    // time to show up and fail the comparison below.
    world.Settle();
    std::vector<Told> expected;
    for (const Expected& e : row.told) {
      // For the row with two answers, -200 becomes the id of the pipe connected above and -100 the
      // id the request returned; a -1 stays as it is.
      const int32_t pipeId = e.pipeId == kRequestId ? id : e.pipeId == kStunPipeId ? stunPipeId : e.pipeId;
      expected.push_back(Told{false, pipeId, e.code, e.source, false, e.buffers, ""});
    }
    EXPECT_EQ(requester.Seen(), expected);
    // One line a row, so that a run shows the table it checked.
    std::cout << "row \"" << row.name << "\": kinds {";
    for (int32_t kind : world.Kinds()) std::cout << " " << kind;
    std::cout << " }, told";
    for (const Told& told : requester.Seen()) std::cout << " " << told;
    std::cout << ", npm lines " << world.npmLines->Lines().size() << "\n";
    // The expected values do not name the thread, so it is checked apart: callbacks run on the
    // manager's thread.
    for (const Told& told : requester.Seen()) EXPECT_EQ(told.thread, "pipeManager");
    EXPECT_EQ(world.Kinds(), row.kinds);
    const std::string line = row.npmLine;
    if (line.empty()) {
      EXPECT_EQ(world.npmLines->Lines().size(), 0u);
    } else {
      EXPECT_EQ(world.npmLines->Count(line), 1) << line;
    }
    if (std::string(row.logLine) != "") {
      EXPECT_GE(logs.Count(row.logLine), 1) << row.logLine;
    }
    // Neither the token nor the device password reaches a line.
    EXPECT_EQ(logs.Count("secret-token"), 0);
    EXPECT_EQ(logs.Count("device-password"), 0);
    // The NPM line may give the token's length, as in "Token:12", but not its text.
    EXPECT_EQ(world.npmLines->Count("secret-token"), 0);
  }
}

// The counterpart of the rows with a connected STUN pipe: the same start without
// UpdateStunAvailable, so the second request must pass the pipe by and be served by the relay.
TEST_F(PipeSelectionTest, StunTypeOutsideThePipesSetIsSkipped) {
  Requester first;
  Requester second;
  PipeWorld world(5);
  world.Start();
  world.Request(PipeWorld::Dev(2, "1.1", "1.3"), first);
  ASSERT_TRUE(zeltest::waitFor([&] {
    return world.OnManager([&] { return world.Pipes().size() == 1 && world.Pipes().at(0)->connectedKinds() == 2; });
  }));
  // Request type 0 was never allowed: the connected pipe is not handed out.
  zeltest::LogCapture logs;
  // Kinds 3 leaves the relay to fall back on; source 1 below shows that it was the one that
  // answered.
  world.Request(PipeWorld::Dev(3, "1.1", "1.3"), second);
  ASSERT_TRUE(second.WaitCount(1));
  world.Settle();
  EXPECT_EQ(second.Seen().size(), 1u);
  EXPECT_EQ(second.Seen()[0].source, 1);
  EXPECT_EQ(logs.Count("Type is not support stun, skip. type: 0"), 1);
  EXPECT_EQ(logs.Count("current type 0 does not support stun"), 1);
}

TEST_F(PipeSelectionTest, MessagesForUnknownPipesAndUnknownTypesDoNothing) {
  PipeWorld world;
  world.Start();
  world.manager->StopPipe(4242, 31);
  world.manager->ClosePipe(4242);
  world.manager->UpdateUsing(4242, false);
  world.manager->UpdateRecvTimeout(4242, 5);
  world.manager->UpdateLifeTime(4242);
  // Lets the manager work through the five calls before the list is looked at.
  world.Settle();
  EXPECT_TRUE(world.Kinds().empty());
}

// The NPM line's "time" is the local time, year unpadded, milliseconds in
// three digits; the line itself is "event".
TEST_F(PipeSelectionTest, NpmLinesCarryTheLocalTimeAndTheLine) {
  // The 123 milliseconds must come out as the last three digits of "time".
  clock_.SetSystemMs(1704067200123);  // 2024-01-01 00:00:00.123 UTC
  Requester requester;
  PipeWorld world;
  // One request without a token yields both lines: the creation fails first, then the request that
  // needed the pipe.
  world.Start(without(&Servers::token));
  world.Request(PipeWorld::Dev(1, "", "1.3"), requester);
  ASSERT_TRUE(requester.WaitCount(1));
  world.Settle();
  const auto lines = world.npmLines->Lines();
  // An ASSERT, since lines[0] and lines[1] are read below.
  ASSERT_EQ(lines.size(), 2u);  // "create pipe failed", then "request failed"
  const time_t seconds = 1704067200;
  struct tm local {};
  // Converted with the machine's own zone, so the test holds wherever it runs.
  localtime_r(&seconds, &local);
  char time[40];
  // Under UTC this gives 20240101000000123. The milliseconds are literal because time_t holds
  // whole seconds.
  snprintf(time, sizeof time, "%d%02d%02d%02d%02d%02d123", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
           local.tm_hour, local.tm_min, local.tm_sec);
  for (const auto& line : lines) {
    EXPECT_EQ(line.name, "NPM.PipeLog_SF");
    // The quotes on both sides pin the whole value, so extra digits before or after it would fail.
    EXPECT_NE(line.params.find(std::string("\"time\":\"") + time + "\""), std::string::npos) << line.params;
  }
  EXPECT_NE(lines[0].params.find("\"event\":\"create pipe failed, type:-1, Token:0"), std::string::npos);
  EXPECT_NE(lines[1].params.find("\"event\":\"request failed, pipe is nullptr"), std::string::npos);
}

}  // namespace
}  // namespace vnet::npm::testing
