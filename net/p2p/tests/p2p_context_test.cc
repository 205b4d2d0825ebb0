// The context's own rules: what a connect needs, service ids, the message
// queue and its per-pass limit, the sleep it asks for, the semaphore change,
// the generator's table and the UPnP manager it owns.
#include <gtest/gtest.h>

#include <memory>
#include <string>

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

TEST(GeneratorTest, TableListsItsCellsAndMakesOnlyTheWrittenClasses) {
  struct Case {
    int32_t kind;
    int32_t code;
    const char* protocolClass;  // null: not listed
  };
  const Case cases[] = {
      {kP2PKindRelay, 1, "RelayVer1_1Protocol"},    {kP2PKindRelay, 4, "RelayVer2_0Protocol"},
      {kP2PKindRelay, 5, nullptr},                  {kP2PKindStun, 1, nullptr},
      {kP2PKindStun, 2, "StunVer1_0Protocol"},      {kP2PKindStun, 3, "StunVer1_1Protocol"},
      {kP2PKindLocal, 1, nullptr},                  {kP2PKindLocal, 2, "LocalVer1Protocol"},
      {kP2PKindLocal, 3, "LocalVer1Protocol"},      {kP2PKindLocal, 4, "LocalVer2Protocol"},
      {kP2PKindMulticast, 1, "MulticastVer1Protocol"}, {kP2PKindMulticast, 2, nullptr},
      {kP2PKindPrivate, 1, nullptr},                {kP2PKindPrivate, 2, nullptr},
      {kP2PKindPrivate, 3, "PrivateVer1Protocol"},  {kP2PKindPrivate, 4, "PrivateVer2Protocol"},
      {kP2PKindRelay, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.code));
    const Generator::Cell* cell = Generator::Find(c.kind, c.code);
    ASSERT_EQ(cell != nullptr, c.protocolClass != nullptr);
    if (cell != nullptr) {
      EXPECT_STREQ(cell->protocolClass, c.protocolClass);
    }
  }
  EXPECT_EQ(Generator::Table().size(), 13u);
  Generator generator;
  // Every listed class exists.
  for (const Generator::Cell& cell : Generator::Table()) EXPECT_TRUE(static_cast<bool>(cell.make));
  auto relay = generator.CreateRelayProtocol(3);
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->KindName(), "Relay1.3");
  EXPECT_FALSE(generator.CreateRelayProtocol(5));
  EXPECT_FALSE(generator.CreateStunProtocol(1));
  EXPECT_FALSE(generator.CreatePrivateProtocol(2));
  auto privateV2 = generator.CreatePrivateProtocol(4);
  ASSERT_TRUE(privateV2);
  EXPECT_EQ(privateV2->KindName().rfind("Private", 0), 0u);
}

TEST(UPnPManagerTest, NothingStartsTheWorkerSoNoGatewayIsEverReady) {
  P2PContext context;
  UPnPManager& upnp = context.GetUPnPManager();
  EXPECT_EQ(context.SetClientInfo(clientInfo("")), vutil::kErrUPnPEmptyName);
  EXPECT_FALSE(context.SetClientInfo(clientInfo("terminal-9")).has_value());
  EXPECT_EQ(upnp.Name(), "terminal-9");
  EXPECT_EQ(upnp.State(), UPnPManager::kStateBegin);
  EXPECT_EQ(upnp.GetExternalIP(), "");
  EXPECT_EQ(upnp.AddPort(5000, 6000), kErrUPnPNotReady);
  EXPECT_EQ(upnp.AddPort(5000, 65536), kErrUPnPNotReady);  // not ready comes first
  EXPECT_EQ(upnp.Stop(), 0);
  EXPECT_EQ(upnp.State(), UPnPManager::kStateBegin);
}

TEST(P2PContextFactoryTest, TheInstalledFactoryGivesTheDefaultContext) {
  EXPECT_TRUE(dynamic_cast<vnet::npm::InertP2PContext*>(vnet::npm::makeDefaultP2PContext().get()));
  vnet::npm::setDefaultP2PContextFactory([] { return std::make_unique<P2PContext>(); });
  EXPECT_TRUE(dynamic_cast<P2PContext*>(vnet::npm::makeDefaultP2PContext().get()));
  vnet::npm::setDefaultP2PContextFactory(nullptr);
  EXPECT_TRUE(dynamic_cast<vnet::npm::InertP2PContext*>(vnet::npm::makeDefaultP2PContext().get()));
}

}  // namespace
}  // namespace vnet::p2p
