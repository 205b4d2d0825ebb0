// UDTClient across a real, slow wire: two network namespaces joined through
// vde switches and a wirefilter adding 20 ms each way (netns_lab.h). Needs
// root; skipped where namespaces cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/result_codes.h"
#include "net/aio/manager.h"
#include "net/aio/tests/netns_lab.h"
#include "net/aio/udt_client.h"
#include "tests/support/test_support.h"

#include "net/aio/tests/udt_test_peers.h"

namespace vnet::aio {
namespace {

using Clock = std::chrono::steady_clock;
using zeltest::NetnsLab;

constexpr int kDelayMs = 20;
// With the default options UDT is held to its 64 KiB send buffer per round
// trip, well under 1.6 MB/s over this wire; 4 MiB is a few seconds.
constexpr size_t kBulkBytes = 4u << 20;
constexpr int64_t kReadTimeoutMs = 1000;
// One window judges both peers: the live one must stay unreported for all
// of it, the dropped one must be reported within it.
constexpr int64_t kJudgeWindowMs = 6000;

char patternAt(size_t i) { return static_cast<char>((i * 131 + (i >> 11)) & 0xFF); }

using udttest::Observer;

TEST(UdtLabTest, BulkCrossesTheDelayedWireAndOnlyADroppedPeerFallsSilent) {
  NetnsLab lab(kDelayMs);
  if (!lab.Permitted()) GTEST_SKIP() << "network namespaces need root and a kernel that allows them";
  ASSERT_EQ(lab.Start(), "");
  udttest::NetworkLayer network;

  int leftPort = 0;
  int rightPort = 0;
  const int leftFd = lab.OpenUdpSocket(NetnsLab::kLeft, &leftPort);
  const int rightFd = lab.OpenUdpSocket(NetnsLab::kRight, &rightPort);
  ASSERT_GE(leftFd, 0);
  ASSERT_GE(rightFd, 0);

  Observer seenLeft, seenRight;
  auto left = UDTClient::Create();
  auto right = UDTClient::Create();
  udttest::ClosedAtExit<UDTClient> closeLeft{left}, closeRight{right};
  left->SetCallbacks(seenLeft.Callbacks());
  right->SetCallbacks(seenRight.Callbacks());
  left->SetReadTimeout(kReadTimeoutMs);
  right->SetReadTimeout(kReadTimeoutMs);
  ASSERT_EQ(left->AttachSocket(leftFd), vutil::kOk);
  ASSERT_EQ(right->AttachSocket(rightFd), vutil::kOk);
  ASSERT_EQ(left->Connect(NetnsLab::kAddress[NetnsLab::kRight], rightPort), vutil::kOk);
  ASSERT_EQ(right->Connect(NetnsLab::kAddress[NetnsLab::kLeft], leftPort), vutil::kOk);
  ASSERT_TRUE(zeltest::waitFor([&] { return seenLeft.connected && seenRight.connected; }, 10000));

  // The wire is really in the path: one exchange takes both delays.
  {
    std::lock_guard<std::mutex> lock(seenRight.mutex);
    seenRight.onBytes = [&](const std::string& got) {
      if (got == "ping") right->Send("pong", 4);
    };
  }
  const auto pingAt = Clock::now();
  ASSERT_EQ(left->Send("ping", 4).value(), 4);
  ASSERT_TRUE(zeltest::waitFor([&] { return seenLeft.Size() == 4; }, 5000));
  EXPECT_GE(Clock::now() - pingAt, std::chrono::milliseconds(2 * kDelayMs));

  // Bulk, left to right, every byte checked.
  std::vector<char> block(kBulkBytes);
  for (size_t i = 0; i < block.size(); ++i) block[i] = patternAt(i);
  const auto bulkAt = Clock::now();
  size_t sent = 0;
  const auto deadline = bulkAt + std::chrono::seconds(25);
  while (sent < block.size() && Clock::now() < deadline) {
    const int chunk = static_cast<int>(std::min<size_t>(block.size() - sent, 256 * 1024));
    auto r = left->Send(block.data() + sent, chunk);
    if (r.ok()) {
      sent += static_cast<size_t>(r.value());
    } else {
      ASSERT_EQ(r.error(), vutil::kErrBufferFull);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ASSERT_EQ(sent, block.size());
  ASSERT_TRUE(zeltest::waitFor([&] { return seenRight.Size() == 4 + block.size(); },
                               static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    deadline + std::chrono::seconds(5) - Clock::now())
                                                    .count())));
  const double seconds = std::chrono::duration<double>(Clock::now() - bulkAt).count();
  std::printf("bulk: %zu bytes in %.2f s (%.2f MB/s)\n", block.size(), seconds, block.size() / seconds / 1e6);
  {
    std::lock_guard<std::mutex> lock(seenRight.mutex);
    size_t firstBad = 0;
    while (firstBad < block.size() && seenRight.data[4 + firstBad] == block[firstBad]) ++firstBad;
    EXPECT_EQ(firstBad, block.size());
  }

  // Idle but alive: nobody sends for the whole window, and neither side
  // calls the other silent; the link still carries bytes afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(kJudgeWindowMs));
  EXPECT_TRUE(seenLeft.Errors().empty());
  EXPECT_TRUE(seenRight.Errors().empty());
  // The last packets before the drop: "x" reaches the right one delay
  // after this instant at the earliest, and the right's acknowledgement of
  // it reaches the left one delay later still.
  const auto lastSendAt = Clock::now();
  ASSERT_EQ(left->Send("x", 1).value(), 1);
  ASSERT_TRUE(zeltest::waitFor([&] { return seenRight.Size() == 5 + block.size(); }, 3000));
  // Lets that acknowledgement cross before the wire goes dark.
  std::this_thread::sleep_for(std::chrono::milliseconds(10 * kDelayMs));

  // The right end vanishes: nothing of it reaches the left any more, nor
  // anything of the left it. Both sides give the silent-peer code, not
  // before a read time-out nor much after it: the judgement goes by the
  // last packet the peer really sent, not by UDT's backed-off keep-alive
  // timer, and comes well before UDT's own expiry (which would give a
  // broken-connection code instead). The drop itself takes tens of
  // milliseconds, during which packets may still pass, so the earliest
  // allowed report counts from the last send and the latest from the end
  // of the drop.
  ASSERT_TRUE(lab.DropUdp(NetnsLab::kRight));
  const auto dropAt = Clock::now();
  ASSERT_TRUE(zeltest::waitFor([&] { return !seenLeft.Errors().empty() && !seenRight.Errors().empty(); },
                               static_cast<int>(kJudgeWindowMs) + 2000));
  const auto reportedAt = Clock::now();
  using std::chrono::milliseconds;
  const auto sinceLastSend = std::chrono::duration_cast<milliseconds>(reportedAt - lastSendAt);
  const auto sinceDrop = std::chrono::duration_cast<milliseconds>(reportedAt - dropAt);
  std::printf("both ends reported silent %lld ms after the drop\n", static_cast<long long>(sinceDrop.count()));
  EXPECT_EQ(seenLeft.Errors()[0], vutil::kErrPeerSilent);
  EXPECT_EQ(seenRight.Errors()[0], vutil::kErrPeerSilent);
  EXPECT_GE(sinceLastSend.count(), kReadTimeoutMs + kDelayMs);
  EXPECT_LE(sinceDrop.count(), kReadTimeoutMs + 500);

  left->Close();
  right->Close();
}

}  // namespace
}  // namespace vnet::aio
