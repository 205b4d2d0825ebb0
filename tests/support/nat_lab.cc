/*
 * Builds small routed networks out of Linux network namespaces by running ip, nft and sysctl as
 * child processes, and runs test programs inside them. One blocking helper launches those commands
 * and collects their output; the chain class turns its calls into namespaces, links, addresses and
 * routes, and remembers what it made so that its destructor can undo it. The NAT and UPnP labs
 * each own a three-namespace chain and add firewall rules and a server on top. Control runs in a
 * fixed order: Permitted creates the first namespace, Start builds the rest, then servers are
 * spawned and polled until they listen. Setup steps report failure as a non-empty string.
 */
#include "tests/support/nat_lab.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

extern char** environ;

namespace zeltest {

namespace {

// The fourth, from the benchmarking block, only for the two-router punch
// lab; a leaf takes the first prefix no link of the chain has (the third
// behind a three-namespace chain, the fifth behind the punch lab's five).
constexpr const char* kPrefixes[] = {"192.0.2.", "198.51.100.", "203.0.113.", "198.18.0.", "198.18.1."};
// One less than the number of prefixes, so a full chain of five namespaces (links 0 to 3) still
// leaves prefix 4 for a leaf.
constexpr int kMaxLinks = 4;

}  // namespace

// Standard output and standard error share one pipe, so *output holds them in the order written.
// The result is -1 when the pipe or the spawn fails and also when a signal ended the program.
int runProgram(std::vector<std::string> argv, std::string* output) {
  // The pointers refer into argv's own strings, so argv must stay alive and unchanged until the
  // spawn; posix_spawn needs the closing null.
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps the original descriptors out of the program; the duplicates made on 1 and
  // 2 below do not carry the flag and survive.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull >= 0) posix_spawn_file_actions_adddup2(&actions, devNull, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to be closed before the read loop, since read reports end of file
  // only once no write end is left open.
  if (devNull >= 0) ::close(devNull);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return -1;
  }
  char buffer[4096];
  // Drains the pipe before waiting, even when output is null: a program that filled the pipe would
  // otherwise block and never exit. A background process that inherits the pipe keeps this loop
  // going too.
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      if (output != nullptr) output->append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Only prepares names such as zel-lan-4242 for pid 4242; nothing is created in the system yet.
NetnsChain::NetnsChain(std::vector<std::string> roles) : roles_(std::move(roles)) {
  const std::string pid = std::to_string(::getpid());
  for (const auto& role : roles_) names_.push_back("zel-" + role + "-" + pid);
  made_.assign(names_.size(), false);
  prefixes_.assign(std::begin(kPrefixes), std::end(kPrefixes));
}

// Programs are ended before the namespaces are deleted, because a process still inside would keep
// its namespace alive after the name is gone. made_ limits the deletion to namespaces this chain
// created.
NetnsChain::~NetnsChain() {
  for (auto& child : children_) {
    if (child && child->running()) {
      ::kill(child->pid(), SIGTERM);
      child->Stop();
    }
  }
  for (size_t i = 0; i < names_.size(); ++i) {
    if (made_[i]) runProgram({kIp, "netns", "delete", names_[i]});
  }
}

// The probe is a real step of the build: the namespace it adds stays and Start depends on it. Call
// it once, since adding the same name again fails.
bool NetnsChain::Permitted() {
  if (::geteuid() != 0 || names_.empty()) return false;
  if (runProgram({kIp, "netns", "add", names_[0]}) != 0) return false;
  made_[0] = true;
  return true;
}

std::string NetnsChain::LinkAddress(int link, int index) const { return prefixes_[link] + (index == link ? "1" : "2"); }

std::string NetnsChain::Address(int index) const {
  return index + 1 < size() ? LinkAddress(index, index) : LinkAddress(index - 1, index);
}

// Both ends of a link carry the same name, such as v1; they can because they live in different
// namespaces.
std::string NetnsChain::Veth(int link, int /*index*/) const { return "v" + std::to_string(link); }

std::string NetnsChain::Start() {
  if (!made_[0]) return "the first namespace is missing";
  if (size() > kMaxLinks + 1) return "a chain has at most five namespaces";
  for (int i = 1; i < size(); ++i) {
    if (runProgram({kIp, "netns", "add", names_[i]}) != 0) return "ip netns add " + names_[i] + " failed";
    // Recorded at once, so that a failure in any later step still leaves the destructor knowing
    // what to delete.
    made_[i] = true;
  }
  for (int i = 0; i < size(); ++i) {
    if (Exec(i, {kIp, "link", "set", "lo", "up"}) != 0) return "no loopback in " + names_[i];
  }
  for (int link = 0; link + 1 < size(); ++link) {
    const std::string veth = Veth(link, link);
    // The peer is created directly in the right-hand namespace, so neither end has to be moved
    // afterwards.
    if (runProgram({kIp, "-n", names_[link], "link", "add", veth, "type", "veth", "peer", "name", veth, "netns",
                    names_[link + 1]}) != 0) {
      return "no veth between " + names_[link] + " and " + names_[link + 1];
    }
    for (int end : {link, link + 1}) {
      if (Exec(end, {kIp, "addr", "add", LinkAddress(link, end) + "/24", "dev", veth}) != 0 ||
          Exec(end, {kIp, "link", "set", veth, "up"}) != 0) {
        return "cannot address " + veth + " in " + names_[end];
      }
    }
  }
  // Routes come after every link is addressed and up, because the kernel refuses a gateway it
  // cannot reach directly.
  for (int i = 0; i < size(); ++i) {
    if (i > 0 && i + 1 < size() && Exec(i, {"/usr/sbin/sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}) != 0) {
      return "no forwarding in " + names_[i];
    }
    if (i == 0 && size() > 1) {
      if (Exec(i, {kIp, "route", "add", "default", "via", LinkAddress(0, 1)}) != 0) return "no route in " + names_[i];
      continue;
    }
    for (int link = 0; link + 1 < size(); ++link) {
      if (link == i || link == i - 1) continue;
      const std::string via = link < i ? LinkAddress(i - 1, i - 1) : LinkAddress(i, i + 1);
      if (Exec(i, {kIp, "route", "add", prefixes_[link] + "0/24", "via", via}) != 0) return "no route in " + names_[i];
    }
  }
  return std::string();
}

// The last index of the chain doubles as the first free link: three namespaces use links 0 and 1,
// so the leaf becomes index 3 on link 2. A second call sees size 4, hence link 3, and is refused.
std::string NetnsChain::AddLeaf(int router, const std::string& role) {
  const int link = size() - 1;
  if (link != 2 && link != kMaxLinks) return "a leaf hangs on a chain of three or five";
  const int leaf = size();
  roles_.push_back(role);
  names_.push_back("zel-" + role + "-" + std::to_string(::getpid()));
  // The parallel vectors must grow together; false keeps the destructor from deleting a namespace
  // that the next step failed to add.
  made_.push_back(false);
  if (runProgram({kIp, "netns", "add", names_[leaf]}) != 0) return "ip netns add " + names_[leaf] + " failed";
  made_[leaf] = true;
  const std::string veth = Veth(link, leaf);
  // Written out because LinkAddress gives .1 only when the index equals the link: for router 1 on
  // link 2 it would return .2.
  const std::string routerAddress = prefixes_[link] + "1";
  const std::string leafAddress = prefixes_[link] + "2";
  if (runProgram({kIp, "-n", names_[router], "link", "add", veth, "type", "veth", "peer", "name", veth, "netns",
                  names_[leaf]}) != 0 ||
      Exec(router, {kIp, "addr", "add", routerAddress + "/24", "dev", veth}) != 0 ||
      Exec(router, {kIp, "link", "set", veth, "up"}) != 0 || Exec(leaf, {kIp, "link", "set", "lo", "up"}) != 0 ||
      Exec(leaf, {kIp, "addr", "add", leafAddress + "/24", "dev", veth}) != 0 ||
      Exec(leaf, {kIp, "link", "set", veth, "up"}) != 0 ||
      Exec(leaf, {kIp, "route", "add", "default", "via", routerAddress}) != 0) {
    return "cannot hang " + names_[leaf] + " on " + names_[router];
  }
  // The router may be an end of the chain, where Start did not turn forwarding on.
  if (Exec(router, {"/usr/sbin/sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}) != 0) return "no forwarding";
  return std::string();
}

int NetnsChain::Exec(int index, std::vector<std::string> argv, std::string* output) {
  std::vector<std::string> full{kIp, "netns", "exec", names_[index]};
  full.insert(full.end(), argv.begin(), argv.end());
  return runProgram(std::move(full), output);
}

// The script goes as a single argument with no shell between, so its braces and semicolons need no
// quoting.
bool NetnsChain::Nft(int index, const std::string& script) {
  std::string output;
  return Exec(index, {"/usr/sbin/nft", script}, &output) == 0;
}

// The chain keeps ownership; the pointer stays valid as children_ grows and dies with the chain.
ChildProcess* NetnsChain::Spawn(int index, std::vector<std::string> argv) {
  std::vector<std::string> full{kIp, "netns", "exec", names_[index]};
  full.insert(full.end(), argv.begin(), argv.end());
  children_.push_back(std::make_unique<ChildProcess>(std::move(full)));
  return children_.back()->running() ? children_.back().get() : nullptr;
}

// setns changes the calling thread alone, so a throwaway thread leaves the caller's namespace
// untouched. The join makes the captured references and the read of entered sound. An exception
// escaping fn would end the process.
bool NetnsChain::RunIn(int index, const std::function<void()>& fn) {
  bool entered = false;
  const std::string path = "/var/run/netns/" + names_[index];
  std::thread enter([&] {
    const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return;
    entered = ::setns(ns, CLONE_NEWNET) == 0;
    ::close(ns);
    if (entered) fn();
  });
  enter.join();
  return entered;
}

std::string startMiniupnpd(NetnsChain& chain, int router, const std::string& externalIf,
                           const std::vector<std::string>& listeningIfs, bool igdV1) {
  // The tables and chains miniupnpd's nftables back end fills.
  if (!chain.Nft(router,
                 "add table inet filter; "
                 "add chain inet filter forward { type filter hook forward priority 0; policy accept; }; "
                 "add chain inet filter miniupnpd; add rule inet filter forward jump miniupnpd; "
                 "add chain inet filter prerouting { type nat hook prerouting priority -100; }; "
                 "add chain inet filter postrouting { type nat hook postrouting priority 100; }; "
                 "add chain inet filter prerouting_miniupnpd; add chain inet filter postrouting_miniupnpd; "
                 "add rule inet filter prerouting jump prerouting_miniupnpd; "
                 "add rule inet filter postrouting jump postrouting_miniupnpd")) {
    return "nftables refused miniupnpd's tables";
  }
  const std::string config = chain.Folder() + "/miniupnpd.conf";
  {
    // The block closes, and so flushes, the file before miniupnpd reads it.
    std::ofstream out(config);
    out << "ext_ifname=" << externalIf << "\n";
    for (const std::string& inside : listeningIfs) out << "listening_ip=" << inside << "\n";
    // Port 0 lets miniupnpd choose its HTTP port, which is why the check below looks for any tcp
    // socket. The allow line must precede the deny line, as the first match decides.
    out << "http_port=0\nenable_natpmp=no\nenable_upnp=yes\nsecure_mode=yes\nsystem_uptime=yes\n"
        << "uuid=3f1a0c2e-6b55-4e3a-9a1e-7d2b8c9e0f11\n"
        << "force_igd_desc_v1=" << (igdV1 ? "yes" : "no") << "\n"
        << "allow 1024-65535 0.0.0.0/0 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
    if (!out) return "cannot write miniupnpd.conf";
  }
  // In the foreground (so that the lab can end it), its log to a file.
  const std::string command = "exec /usr/sbin/miniupnpd -d -f '" + config + "' -P '" + chain.Folder() +
                              "/miniupnpd.pid' 2>'" + chain.Folder() + "/miniupnpd.log'";
  // exec replaces the shell, so the destructor's SIGTERM reaches miniupnpd itself.
  if (chain.Spawn(router, {"/bin/sh", "-c", command}) == nullptr) {
    return "miniupnpd did not start";
  }
  // A started process is not yet a ready one: this waits for the SSDP port, 1900, and a TCP socket
  // to appear.
  const bool listening = waitFor(
      [&] {
        std::string sockets;
        chain.Exec(router, {"/usr/bin/ss", "-lnp"}, &sockets);
        return sockets.find(":1900") != std::string::npos && sockets.find("tcp") != std::string::npos &&
               sockets.find("miniupnpd") != std::string::npos;
      },
      5000);
  return listening ? std::string() : "miniupnpd does not listen";
}

// Matches the exact address text, so a socket bound to the wildcard address does not count.
bool waitUdpListening(NetnsChain& chain, int index, const std::string& address, int port) {
  return waitFor(
      [&] {
        std::string sockets;
        chain.Exec(index, {"/usr/bin/ss", "-uln"}, &sockets);
        return sockets.find(address + ":" + std::to_string(port)) != std::string::npos;
      },
      5000);
}

// The order of the roles must match kLan, kNat and kWan.
NatLab::NatLab() : chain_({"lan", "nat", "wan"}) {}

std::string NatLab::ServerAltAddress() const { return chain_.Prefix(1) + "3"; }

std::string NatLab::Start(Variant variant) {
  std::string failed = chain_.Start();
  if (!failed.empty()) return failed;
  if (chain_.Exec(kWan, {"/usr/sbin/ip", "addr", "add", ServerAltAddress() + "/24", "dev", chain_.Veth(1, kWan)}) !=
      0) {
    return "no second server address";
  }
  const std::string wanIf = chain_.Veth(1, kNat);
  const std::string nat =
      "add table ip zel_nat; "
      "add chain ip zel_nat post { type nat hook postrouting priority 100; }; "
      "add chain ip zel_nat pre { type nat hook prerouting priority -100; }; ";
  const std::string filter =
      "add table inet zel_filter; "
      "add chain inet zel_filter through { type filter hook forward priority 0; policy accept; }; ";
  std::string rules;
  // kRouted leaves rules empty, so nft is not run at all.
  switch (variant) {
    case kMasquerade:
      rules = nat + "add rule ip zel_nat post oifname " + wanIf + " masquerade";
      break;
    case kFullyRandom:
      rules = nat + "add rule ip zel_nat post oifname " + wanIf + " masquerade random,fully-random";
      break;
    case kStaticForward:
      rules = nat + "add rule ip zel_nat post oifname " + wanIf + " snat to " + RouterWanAddress() +
              "; add rule ip zel_nat pre iifname " + wanIf + " meta l4proto udp dnat to " + ClientAddress();
      break;
    case kUdpDropped:
      rules = nat + "add rule ip zel_nat post oifname " + wanIf + " masquerade; " + filter +
              "add rule inet zel_filter through meta l4proto udp drop";
      break;
    case kRouted:
      break;
    case kRoutedFiltered:
      // The accept must come before the drop. A reply from an address or port the client never
      // wrote to belongs to a new flow and is dropped.
      rules = filter + "add rule inet zel_filter through iifname " + wanIf + " ct state established,related accept; " +
              "add rule inet zel_filter through iifname " + wanIf + " drop";
      break;
  }
  if (!rules.empty() && !chain_.Nft(kNat, rules)) return "nftables refused the variant's rules";
  // stund needs its two addresses before it binds; it answers on both.
  if (chain_.Spawn(kWan, {"/usr/sbin/stund", "-h", ServerAddress(), "-a", ServerAltAddress(), "-p",
                          std::to_string(kServerPort), "-o", std::to_string(kServerAltPort)}) == nullptr) {
    return "stund did not start";
  }
  return waitUdpListening(chain_, kWan, ServerAltAddress(), kServerAltPort) ? std::string() : "stund does not listen";
}

int NatLab::ReferenceType(std::string* output) {
  std::string text;
  const int status = chain_.Exec(kLan, {"/usr/bin/stun", ServerAddress()}, &text);
  if (output != nullptr) *output = text;
  // Tested before the mask, as -1 & 0x0E would pass for type 14. A status of 0x17 yields 6.
  if (status < 0) return -1;
  return status & 0x0E;
}

}  // namespace zeltest

namespace zeltest {

// The prefix is replaced here because Start reads it when addressing the links; ExternalAddress
// then gives 198.51.101.1.
UPnPLab::UPnPLab() : chain_({"lan", "nat", "wan"}) {
  // miniupnpd maps nothing behind an external address it takes for
  // reserved, and every TEST-NET block is; this one is not. The namespaces
  // have no way out, so it can reach or shadow nothing real.
  chain_.SetLinkPrefix(1, "198.51.101.");
}

// The leaf must be added straight after the chain so that it gets index 3, which is kLan2, and
// link 2. With kNoGateway the empty string returned means the network stands without a daemon.
std::string UPnPLab::Start(Gateway gateway) {
  std::string failed = chain_.Start();
  if (failed.empty()) failed = chain_.AddLeaf(kNat, "lan2");
  if (!failed.empty() || gateway == kNoGateway) return failed;
  return startMiniupnpd(chain_, kNat, chain_.Veth(1, kNat), {chain_.Veth(0, kNat), chain_.Veth(2, kNat)},
                        gateway == kIgdV1);
}

// -m names the interface used for discovery: v0 in lan, v2 in lan2.
int UPnPLab::Upnpc(int host, std::vector<std::string> args, std::string* output) {
  std::vector<std::string> argv{"/usr/bin/upnpc", "-m", host == kLan ? chain_.Veth(0, kLan) : chain_.Veth(2, host)};
  argv.insert(argv.end(), args.begin(), args.end());
  return chain_.Exec(host, std::move(argv), output);
}

// The exit status is ignored, so a failed run returns whatever upnpc printed, error text included.
std::string UPnPLab::Listing() {
  std::string output;
  Upnpc(kLan, {"-l"}, &output);
  return output;
}

}  // namespace zeltest
