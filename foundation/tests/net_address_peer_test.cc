// The adapter list read from a real kernel: a forked child moves into a
// network namespace of its own (only "lo" in it), builds a veth pair with
// known facts, and compares what queryNetworkAdapters reports with them.
// Nothing is sent on the wire.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/net_address.h"
#include "platform/network_interfaces.h"

namespace vutil {
namespace {

// Exit status by which the child asks for a skip, distinct from 0 for no findings and 1 for a
// report.
constexpr int kExitSkip = 77;

// Problems found in the child, sent to the parent through a pipe.
class Findings {
 public:
  void Check(bool ok, const std::string& what) {
    if (!ok) text_ << what << "\n";
  }
  // Two type parameters let a size_t meet an unsigned literal and a std::string meet a char array.
  // Both types need to be printable to a stream.
  template <typename T, typename U>
  void Equal(const T& actual, const U& expected, const std::string& what) {
    if (!(actual == expected)) text_ << what << ": got \"" << actual << "\", expected \"" << expected << "\"\n";
  }
  std::string str() const { return text_.str(); }

 private:
  std::ostringstream text_;
};

// True only when the shell reports exit status 0; a command that cannot be started counts as a
// failure as well.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Records mismatches instead of using gtest assertions, because it runs in the forked child, whose
// test results the parent would not see.
void checkAdapters(Findings& found, const std::string& pass) {
  std::vector<NetworkAdapter> adapters;
  found.Check(queryNetworkAdapters(&adapters), pass + ": queryNetworkAdapters failed");
  found.Equal(adapters.size(), 1u, pass + ": adapter count (lo and the address-less zv1 are left out)");
  // The lines below index the list, so a wrong count ends the pass with just the findings so far.
  if (adapters.size() != 1) return;
  const NetworkAdapter& a = adapters[0];
  found.Equal(a.name, "zv0", pass + ": name");
  found.Equal(a.description, "zv0", pass + ": description");
  found.Equal(a.mac, "02:00:00:00:00:01", pass + ": mac");
  found.Equal(a.type, 6, pass + ": type");
  found.Equal(a.addresses.size(), 2u, pass + ": address count");
  if (a.addresses.size() != 2) return;
  found.Equal(a.addresses[0].ip, "198.51.100.2", pass + ": first address");
  found.Equal(a.addresses[0].mask, "255.255.255.0", pass + ": first mask");
  found.Equal(a.addresses[0].gateway, "198.51.100.1", pass + ": first gateway");
  // The label zv0:1 must not appear as an adapter of its own; its address is the second one of
  // zv0.
  found.Equal(a.addresses[1].ip, "198.51.100.3", pass + ": labelled address");
  found.Equal(a.addresses[1].mask, "255.255.255.0", pass + ": labelled mask");
  found.Equal(a.addresses[1].gateway, "198.51.100.1", pass + ": labelled gateway");

  std::vector<platform::InterfaceFacts> interfaces;
  found.Check(platform::readNetworkInterfaces(&interfaces), pass + ": readNetworkInterfaces failed");
  // This lower-level list still holds zv1, which the adapter list drops for having no address.
  found.Equal(interfaces.size(), 2u, pass + ": interface count (lo left out)");
  for (const auto& facts : interfaces) {
    found.Check(facts.name == "zv0" || facts.name == "zv1", pass + ": unexpected interface " + facts.name);
    if (facts.name != "zv1") continue;
    found.Equal(facts.adapterType, 6, pass + ": zv1 type");
    uint64_t mac = 0;
    // Packs the bytes with the first one highest: 02 00 00 00 00 02 becomes 0x020000000002, the
    // form macToString takes.
    for (const uint8_t byte : facts.mac) mac = mac << 8 | byte;
    found.Equal(macToString(mac, ':'), "02:00:00:00:00:02", pass + ": zv1 mac");
    found.Check(facts.ipv4.empty() && facts.gateway.empty(), pass + ": zv1 has neither address nor gateway");
  }
}

// Runs in the child; returns its exit status.
int childMain(int reportFd) {
  // The ip commands started later inherit this namespace, so they leave the parent's network
  // alone.
  if (::unshare(CLONE_NEWNET) != 0) return kExitSkip;
  Findings found;
  const bool built = run("ip link set lo up") && run("ip link add zv0 type veth peer name zv1") &&
                     run("ip link set zv0 address 02:00:00:00:00:01") &&
                     run("ip link set zv1 address 02:00:00:00:00:02") && run("ip addr add 198.51.100.2/24 dev zv0") &&
                     run("ip addr add 198.51.100.3/24 dev zv0 label zv0:1") && run("ip link set zv0 up") &&
                     run("ip link set zv1 up") && run("ip route add default via 198.51.100.1 dev zv0");
  found.Check(built, "setting up the veth pair with ip(8) failed");
  if (built) {
    // The inherited /sys still shows the parent namespace's devices, so the
    // kinds come from the link types that getifaddrs reports.
    checkAdapters(found, "parent's sysfs");
    // With a sysfs of this namespace the kinds come from sysfs.
    const bool remounted = ::unshare(CLONE_NEWNS) == 0 &&
                           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                           ::mount("sysfs", "/sys", "sysfs", 0, nullptr) == 0;
    // The mounts are made private before sysfs is mounted, so that the new mount does not spread
    // back to the parent's namespace. The chain stops at the first failing call, which is the one
    // errno describes.
    found.Check(remounted, std::string("mounting this namespace's sysfs failed: ") + std::strerror(errno));
    if (remounted) {
      found.Check(::access("/sys/class/net/zv0/type", R_OK) == 0, "own sysfs lacks zv0");
      checkAdapters(found, "own sysfs");
    }
  }
  const std::string report = found.str();
  if (report.empty()) return 0;
  // A lost report costs only the details, as the exit status 1 still fails the test.
  const ssize_t ignored = ::write(reportFd, report.data(), report.size());
  (void)ignored;
  return 1;
}

TEST(NetworkAdaptersPeer, NamespaceVethPairIsListedExactly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    // The child must never return into gtest; _exit also keeps it from running the parent's exit
    // handlers and flushing its copied stdio buffers.
    const int status = childMain(report[1]);
    ::close(report[1]);
    ::_exit(status);
  }
  ::close(report[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  // Reads to end of file before waiting, so a long report cannot block the child on a full pipe.
  // End of file arrives only because the parent closed its own write end first. An interrupted
  // read is retried without appending.
  while ((n = ::read(report[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has a meaning only after a normal exit, so this comes before the skip and
  // result checks.
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == kExitSkip) GTEST_SKIP() << "unshare(CLONE_NEWNET) refused";
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
}

}  // namespace
}  // namespace vutil
