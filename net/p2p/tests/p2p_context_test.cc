// The context's own rules: what a connect needs, service ids, the message
// queue and its per-pass limit, the sleep it asks for, the semaphore change,
// the protocols the generator makes, the client information it takes and
// the context a pipe manager gets.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "foundation/clock.h"
#include "foundation/semaphore.h"
#include "net/p2p/generator.h"
#include "net/p2p/p2p_context.h"
#include "tests/support/fake_p2p_protocols.h"
#include "tests/support/test_support.h"

namespace vnet::p2p {
namespace {

using vnet::npm::kP2PKindLocal;
using vnet::npm::kP2PKindMulticast;
using vnet::npm::kP2PKindPrivate;
using vnet::npm::kP2PKindRelay;
using vnet::npm::kP2PKindStun;

vnet::npm::P2PClientInfo clientInfo(const std::string& terminalId = "terminal-1") {
  vnet::npm::P2PClientInfo info;
  info.terminalId = terminalId;
  return info;
}

vnet::npm::NPMUserParams userParams(const std::string& token, const std::string& service) {
  vnet::npm::NPMUserParams params;
  params.token = token;
  params.serviceKey = service;
  return params;
}

P2PParams params(int32_t kind, int32_t versionCode, int32_t relayMode = 1) {
  P2PParams p;
  p.serviceType = kind;
  p.versionCode = versionCode;
  p.relayMode = relayMode;
  return p;
}

class ContextTest : public ::testing::Test {
 protected:
  vutil::ManualClock clock_;
  vutil::ScopedClockOverride override_{clock_};
  std::shared_ptr<zeltest::FakeProtocolFactory> factory_ = std::make_shared<zeltest::FakeProtocolFactory>();
  P2PContext context_{factory_};
};

TEST_F(ContextTest, ConnectChecksKindAndServerInformationBeforeDrawingAnId) {
  struct Case {
    const char* name;
    bool client;
    std::string token;
    std::string service;
    int32_t kind;
    int32_t relayMode;
    std::optional<int32_t> result;
    bool idDrawn;
  };
  const Case cases[] = {
      {"unknown kind", true, "t", "s", 6, 1, kErrP2PUnknownServiceKind, false},
      {"kind 0", true, "t", "s", 0, 1, kErrP2PUnknownServiceKind, false},
      {"relay without client info", false, "t", "s", kP2PKindRelay, 1, kErrP2PMissingObject, false},
      {"relay mode 1 needs only the service", true, "", "s", kP2PKindRelay, 1, std::nullopt, true},
      {"relay mode 2 needs the token", true, "", "s", kP2PKindRelay, 2, kErrP2PServerInfoIncomplete, false},
      {"relay mode 0 needs the token", true, "", "s", kP2PKindRelay, 0, kErrP2PServerInfoIncomplete, false},
      {"relay without service", true, "t", "", kP2PKindRelay, 1, kErrP2PServerInfoIncomplete, false},
      {"stun needs the token", true, "", "s", kP2PKindStun, 1, kErrP2PServerInfoIncomplete, false},
      {"stun complete", true, "t", "s", kP2PKindStun, 1, std::nullopt, true},
      {"lan without client info", false, "", "", kP2PKindLocal, 1, kErrP2PMissingObject, true},
      {"lan", true, "", "", kP2PKindLocal, 1, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto delegate = std::make_shared<zeltest::FakeProtocolFactory>();
    P2PContext context(delegate);
    if (c.client) context.SetClientInfo(clientInfo());
    context.SetUserParams(userParams(c.token, c.service));
    int32_t id = -1;
    EXPECT_EQ(context.Connect(params(c.kind, 3, c.relayMode), &id), c.result);
    EXPECT_EQ(id != -1, c.idDrawn);
    context.Process();
    EXPECT_EQ(context.ActiveCount(), c.result ? 0u : 1u);
  }
}

TEST_F(ContextTest, NoProtocolDrawsAnIdAndRegistersNothing) {
  context_.SetClientInfo(clientInfo());
  context_.SetUserParams(userParams("t", "s"));
  // The generator lists no STUN protocol for code 1.
  P2PContext real;
  real.SetClientInfo(clientInfo());
  real.SetUserParams(userParams("t", "s"));
  int32_t id = -1;
  EXPECT_EQ(real.Connect(params(kP2PKindStun, 1), &id), kErrP2PMissingObject);
  EXPECT_EQ(id, 0);
  real.Process();
  EXPECT_EQ(real.ActiveCount(), 0u);
  // Ids keep counting after the failure.
  factory_->Refuse(kP2PKindLocal, 9);
  int32_t first = -1;
  int32_t second = -1;
  EXPECT_EQ(context_.Connect(params(kP2PKindLocal, 9), &first), kErrP2PMissingObject);
  EXPECT_FALSE(context_.Connect(params(kP2PKindLocal, 3), &second).has_value());
  EXPECT_EQ(second, first + 1);
}

TEST_F(ContextTest, AServiceIsFirstSteppedInThePassAfterItsRegistration) {
  context_.SetClientInfo(clientInfo());
  auto script = factory_->Next();
  int32_t first = -1;
  int32_t second = -1;
  ASSERT_FALSE(context_.Connect(params(kP2PKindLocal, 3), &first).has_value());
  ASSERT_FALSE(context_.Connect(params(kP2PKindLocal, 3), &second).has_value());
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(context_.ActiveCount(), 0u);
  EXPECT_EQ(script->CallCount("connect"), 0);
  EXPECT_EQ(context_.GetNextTimeout(), 0);
  context_.Process();  // both registered, and stepped in this same pass
  EXPECT_EQ(context_.ActiveCount(), 2u);
  EXPECT_EQ(script->CallCount("connect"), 1);
}

TEST_F(ContextTest, TwentyMessagesPerPassAndTheSleepItAsksFor) {
  EXPECT_EQ(context_.GetNextTimeout(), 3600000);
  for (int i = 0; i < 25; ++i) context_.UpdateLifeTime(100 + i);
  context_.Process();
  EXPECT_EQ(context_.GetNextTimeout(), 0);  // five left
  context_.Process();
  EXPECT_EQ(context_.GetNextTimeout(), 3600000);

  context_.SetClientInfo(clientInfo());
  struct Case {
    int64_t protocolMs;
    int64_t expected;
  };
  const Case cases[] = {
      {P2PProtocol::kNoDeadline, 3600000},  // clamped at the top
      {3600001, 3600000},
      {1234, 1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocolMs);
    auto script = factory_->Next();
    script->nextTimeoutMs = c.protocolMs;
    script->Queue("connect", {kStepAgain});
    P2PParams p = params(kP2PKindLocal, 3);
    p.connectTimeoutMs = 100000000;
    int32_t id = -1;
    ASSERT_FALSE(context_.Connect(p, &id).has_value());
    context_.Process();
    EXPECT_EQ(context_.GetNextTimeout(), c.expected);
    context_.DestroyService(id);
    context_.Process();
  }
}

TEST_F(ContextTest, SemaphoreChangeIsRefusedOnceAnythingIsQueuedOrRegistered) {
  zeltest::LogCapture log;
  std::shared_ptr<vutil::threads::Semaphore> semaphore = vutil::threads::makeSemaphore();
  EXPECT_EQ(context_.SetCondMutex(nullptr, true), kErrP2PServerInfoIncomplete);
  EXPECT_FALSE(context_.SetCondMutex(semaphore, true).has_value());
  context_.SetClientInfo(clientInfo());
  int32_t id = -1;
  ASSERT_FALSE(context_.Connect(params(kP2PKindLocal, 3), &id).has_value());
  EXPECT_EQ(context_.SetCondMutex(semaphore, true), kErrP2PServerInfoIncomplete);  // queued
  context_.Process();
  EXPECT_EQ(context_.SetCondMutex(semaphore, true), kErrP2PServerInfoIncomplete);  // registered
  EXPECT_EQ(log.Count("is running already, not support to set cond mutex now"), 3);
  // The old queue is kept: later messages still arrive.
  context_.DestroyService(id);
  context_.Process();
  EXPECT_EQ(context_.ActiveCount(), 0u);
}

TEST_F(ContextTest, MessagesForUnknownIdsAreDropped) {
  context_.SetClientInfo(clientInfo());
  int32_t id = -1;
  ASSERT_FALSE(context_.Connect(params(kP2PKindLocal, 3), &id).has_value());
  context_.Process();
  context_.DestroyService(id + 1);
  context_.UpdatePassword(id + 1, "x");
  context_.UpdatePassword(id, "secret-2");
  context_.UpdateShare(id, 1, "{\"a\":1}", "share");
  context_.UpdateServiceType(id, "vip");
  context_.UpdateTimeout(id, 4321);
  context_.Process();
  auto service = context_.FindService(id);
  ASSERT_TRUE(service);
  EXPECT_EQ(service->Params()->password, "secret-2");
  EXPECT_EQ(service->Params()->shareKind, 1);
  EXPECT_EQ(service->Params()->shareInfo, "{\"a\":1}");
  EXPECT_EQ(service->Params()->shareString, "share");
  EXPECT_EQ(service->Params()->serviceTypeHeader, "vip");
  EXPECT_EQ(service->Params()->readTimeoutMs, 4321);
}

// What the context gets for each kind and code it may be asked: no protocol,
// or one of that kind's family speaking the version the code stands for
// (the name every log and failure report of the pipe carries).
std::shared_ptr<P2PProtocol> createFor(Generator& generator, int32_t kind, int32_t code) {
  switch (kind) {
    case kP2PKindRelay:
      return generator.CreateRelayProtocol(code);
    case kP2PKindStun:
      return generator.CreateStunProtocol(code);
    case kP2PKindLocal:
      return generator.CreateLocalProtocol(code);
    case kP2PKindMulticast:
      return generator.CreateMulticastProtocol(code);
    case kP2PKindPrivate:
      return generator.CreatePrivateProtocol(code);
    default:
      return nullptr;
  }
}

TEST(GeneratorTest, EachKindAndCodeGivesItsVersionOrNothing) {
  // The LAN families name no version of their own.
  const std::map<std::pair<int32_t, int32_t>, std::string> versions = {
      {{kP2PKindRelay, 1}, "Relay1.1"},  {{kP2PKindRelay, 2}, "Relay1.2"},      {{kP2PKindRelay, 3}, "Relay1.3"},
      {{kP2PKindRelay, 4}, "Relay2.0"},  {{kP2PKindStun, 2}, "Stun1.0"},        {{kP2PKindStun, 3}, "Stun1.1"},
      {{kP2PKindStun, 4}, "Stun2.0"},    {{kP2PKindLocal, 2}, "Local"},         {{kP2PKindLocal, 3}, "Local"},
      {{kP2PKindLocal, 4}, "Local"},     {{kP2PKindMulticast, 1}, "Multicast"}, {{kP2PKindPrivate, 3}, "Private"},
      {{kP2PKindPrivate, 4}, "Private"},
  };
  Generator generator;
  for (int32_t kind : {kP2PKindRelay, kP2PKindStun, kP2PKindLocal, kP2PKindMulticast, kP2PKindPrivate}) {
    for (int32_t code = -1; code <= 6; ++code) {
      SCOPED_TRACE(std::to_string(kind) + "/" + std::to_string(code));
      const auto listed = versions.find({kind, code});
      const std::shared_ptr<P2PProtocol> protocol = createFor(generator, kind, code);
      ASSERT_EQ(protocol != nullptr, listed != versions.end());
      if (protocol) {
        EXPECT_EQ(protocol->KindName(), listed->second);
      }
    }
  }
  // Each call makes a protocol of its own: a pipe never shares another's.
  EXPECT_NE(generator.CreateRelayProtocol(3), generator.CreateRelayProtocol(3));
}

// The terminal identifier names the port mappings of the context's UPnP
// manager; an empty one is refused. That the manager is never started is
// shown against a real gateway (upnp_manager_peer_test.cc).
TEST(P2PContextClientInfoTest, AnEmptyTerminalIsRefusedAndANamedOneNamesTheMappings) {
  P2PContext context;
  EXPECT_EQ(context.SetClientInfo(clientInfo("")), vutil::kErrUPnPEmptyName);
  EXPECT_FALSE(context.SetClientInfo(clientInfo("terminal-9")).has_value());
  EXPECT_EQ(context.GetUPnPManager().Name(), "terminal-9");
}

// What a pipe manager built now would run: the installed factory's context
// takes a LAN connect and draws an id for it; without a factory, or with
// one that makes nothing, the inert one refuses every connect and asks for
// the longest sleep.
TEST(P2PContextFactoryTest, TheManagersContextRunsConnectsOnlyFromAnInstalledFactory) {
  struct Case {
    const char* name;
    vnet::npm::P2PContextFactory factory;
    std::optional<int32_t> connect;
  };
  const Case cases[] = {
      {"nothing installed", nullptr, kErrP2PMissingObject},
      {"the P2P layer's context", [] { return std::make_unique<P2PContext>(); }, std::nullopt},
      {"a factory that makes nothing", [] { return std::unique_ptr<vnet::npm::P2PContextInterface>(); },
       kErrP2PMissingObject},
      {"cleared again", nullptr, kErrP2PMissingObject},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vnet::npm::setDefaultP2PContextFactory(c.factory);
    const std::unique_ptr<vnet::npm::P2PContextInterface> context = vnet::npm::makeDefaultP2PContext();
    ASSERT_TRUE(context);
    context->SetClientInfo(clientInfo());
    int32_t id = -1;
    EXPECT_EQ(context->Connect(params(kP2PKindLocal, 3), &id), c.connect);
    EXPECT_EQ(id != -1, !c.connect.has_value());
    if (c.connect) {
      EXPECT_EQ(context->GetNextTimeout(), vnet::npm::P2PContextInterface::kMaxNextTimeoutMs);
    } else {
      EXPECT_EQ(context->GetNextTimeout(), 0);  // the new service wants its first step
    }
  }
  vnet::npm::setDefaultP2PContextFactory(nullptr);
}

}  // namespace
}  // namespace vnet::p2p
