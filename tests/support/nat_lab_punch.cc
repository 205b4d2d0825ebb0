#include "tests/support/nat_lab_punch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

namespace zeltest {

namespace {

// The port natA's kernel diverts the inside's UDP to.
constexpr int kDivertPort = 40000;

sockaddr_in ipv4(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = port;
  return a;
}

}  // namespace

// The user-space NAT of the sequential symmetric variant (see the header).
// Its thread enters natA's namespace first, so every socket it makes is
// natA's. Addresses and ports are kept in network order.
class PunchLab::SequentialNat {
 public:
  SequentialNat(std::string netns, std::string publicAddress)
      : netns_(std::move(netns)), publicAddress_(std::move(publicAddress)) {}
  ~SequentialNat() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Starts the thread; false when it could not make its sockets.
  bool Start() {
    std::atomic<int> ready{0};
    thread_ = std::thread([this, &ready] {
      if (!Enter() || !OpenSockets()) {
        CloseAll();
        ready = -1;
        return;
      }
      ready = 1;
      Run();
      CloseAll();
    });
    while (ready.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ready.load() == 1;
  }

 private:
  struct Mapping {
    int fd = -1;
    uint32_t insideAddress = 0;
    uint16_t insidePort = 0;
    uint32_t peerAddress = 0;
    uint16_t peerPort = 0;
  };

  bool Enter() {
    const int ns = ::open(("/var/run/netns/" + netns_).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return false;
    const bool entered = ::setns(ns, CLONE_NEWNET) == 0;
    ::close(ns);
    return entered;
  }

  bool OpenSockets() {
    divert_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (divert_ < 0 || ::setsockopt(divert_, SOL_IP, IP_TRANSPARENT, &on, sizeof on) != 0 ||
        ::setsockopt(divert_, SOL_IP, IP_RECVORIGDSTADDR, &on, sizeof on) != 0 ||
        ::setsockopt(divert_, SOL_IP, IP_RECVTTL, &on, sizeof on) != 0) {
      return false;
    }
    const sockaddr_in any = ipv4(htonl(INADDR_ANY), htons(kDivertPort));
    if (::bind(divert_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return false;
    // Answers go back with the outside peer's address as their source.
    raw_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    return raw_ >= 0 && ::inet_pton(AF_INET, publicAddress_.c_str(), &public_) == 1;
  }

  void CloseAll() {
    for (auto& [key, mapping] : mappings_) ::close(mapping.fd);
    mappings_.clear();
    if (divert_ >= 0) ::close(divert_);
    if (raw_ >= 0) ::close(raw_);
    divert_ = raw_ = -1;
  }

  void Run() {
    char buffer[65536];
    while (!stop_.load()) {
      std::vector<pollfd> entries{{divert_, POLLIN, 0}};
      std::vector<Mapping*> byEntry{nullptr};
      for (auto& [key, mapping] : mappings_) {
        entries.push_back({mapping.fd, POLLIN, 0});
        byEntry.push_back(&mapping);
      }
      if (::poll(entries.data(), entries.size(), 50) <= 0) continue;
      for (size_t i = 0; i < entries.size(); ++i) {
        if ((entries[i].revents & POLLIN) == 0) continue;
        if (byEntry[i] == nullptr) {
          FromInside(buffer, sizeof buffer);
        } else {
          FromOutside(*byEntry[i], buffer, sizeof buffer);
        }
      }
    }
  }

  void FromInside(char* buffer, size_t size) {
    sockaddr_in source{};
    char control[256];
    iovec io{buffer, size};
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(divert_, &message, MSG_DONTWAIT);
    if (got < 0) return;
    sockaddr_in destination{};
    int ttl = 64;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_ORIGDSTADDR) {
        std::memcpy(&destination, CMSG_DATA(c), sizeof destination);
      }
      if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_TTL) std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
    }
    if (destination.sin_family != AF_INET || ttl <= 1) return;  // a router drops what has no hop left
    const auto key =
        std::make_tuple(source.sin_addr.s_addr, source.sin_port, destination.sin_addr.s_addr, destination.sin_port);
    auto found = mappings_.find(key);
    if (found == mappings_.end()) {
      Mapping mapping{-1, source.sin_addr.s_addr, source.sin_port, destination.sin_addr.s_addr, destination.sin_port};
      mapping.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const sockaddr_in own = ipv4(public_, htons(static_cast<uint16_t>(nextPort_)));
      if (mapping.fd < 0 || ::bind(mapping.fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0) {
        if (mapping.fd >= 0) ::close(mapping.fd);
        return;
      }
      ++nextPort_;
      found = mappings_.emplace(key, mapping).first;
    }
    const int left = ttl - 1;
    ::setsockopt(found->second.fd, SOL_IP, IP_TTL, &left, sizeof left);
    ::sendto(found->second.fd, buffer, static_cast<size_t>(got), 0, reinterpret_cast<const sockaddr*>(&destination),
             sizeof destination);
  }

  void FromOutside(const Mapping& mapping, char* buffer, size_t size) {
    constexpr size_t kHeaders = sizeof(iphdr) + sizeof(udphdr);
    sockaddr_in source{};
    socklen_t length = sizeof source;
    const ssize_t got = ::recvfrom(mapping.fd, buffer + kHeaders, size - kHeaders, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&source), &length);
    if (got < 0) return;
    // Symmetric: only the destination this port was given for may answer.
    if (source.sin_addr.s_addr != mapping.peerAddress || source.sin_port != mapping.peerPort) return;
    iphdr ip{};
    ip.version = 4;
    ip.ihl = 5;
    ip.ttl = 63;
    ip.protocol = IPPROTO_UDP;
    ip.saddr = mapping.peerAddress;
    ip.daddr = mapping.insideAddress;
    ip.tot_len = htons(static_cast<uint16_t>(kHeaders + static_cast<size_t>(got)));
    udphdr udp{};
    udp.source = mapping.peerPort;
    udp.dest = mapping.insidePort;
    udp.len = htons(static_cast<uint16_t>(sizeof(udphdr) + static_cast<size_t>(got)));
    udp.check = 0;  // none, as IPv4 allows
    std::memcpy(buffer, &ip, sizeof ip);
    std::memcpy(buffer + sizeof ip, &udp, sizeof udp);
    const sockaddr_in to = ipv4(mapping.insideAddress, mapping.insidePort);
    ::sendto(raw_, buffer, kHeaders + static_cast<size_t>(got), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  const std::string netns_;
  const std::string publicAddress_;
  uint32_t public_ = 0;
  int divert_ = -1;
  int raw_ = -1;
  int nextPort_ = kSequentialFirstPort;
  std::map<std::tuple<uint32_t, uint16_t, uint32_t, uint16_t>, Mapping> mappings_;  // the thread's
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

PunchLab::PunchLab() : chain_({"app", "natA", "wan", "natB", "dev"}) { chain_.SetLinkPrefix(1, "198.51.101."); }

// Stops the user-space NAT before the chain deletes its namespace.
PunchLab::~PunchLab() { sequentialNat_.reset(); }

std::string PunchLab::StartUPnP() {
  return startMiniupnpd(chain_, kNatA, chain_.Veth(1, kNatA), {chain_.Veth(0, kNatA)}, false);
}

std::string PunchLab::Listing() {
  std::string output;
  chain_.Exec(kApp, {"/usr/bin/upnpc", "-m", chain_.Veth(0, kApp), "-l"}, &output);
  return output;
}

std::string PunchLab::RouterRules(Router router, const std::string& inside, const std::string& publicAddress,
                                  const std::string& wanIf) const {
  const std::string nat =
      "add table ip zel_nat; "
      "add chain ip zel_nat post { type nat hook postrouting priority 100; }; "
      "add chain ip zel_nat pre { type nat hook prerouting priority -100; }; ";
  const std::string keepPort = "add rule ip zel_nat post oifname " + wanIf + " snat to " + publicAddress + "; ";
  // Unsolicited datagrams die silently, as at a home router: no port
  // unreachable, and no tracked flow that would make the router pick
  // another public port when the inside host later sends to that source.
  const std::string silent =
      "add chain ip zel_nat guard { type filter hook prerouting priority 0; }; "
      "add rule ip zel_nat guard iifname " +
      wanIf + " ct state new meta l4proto udp drop; ";
  // A public port the inside host sent from, and that host: what a cone's
  // inbound datagrams are let in by.
  const std::string mapped =
      "add map ip zel_nat mapped { type inet_service : ipv4_addr; flags dynamic,timeout; "
      "timeout 5m; }; "
      "add rule ip zel_nat post oifname " +
      wanIf + " meta l4proto udp update @mapped { udp sport : ip saddr }; ";
  const std::string mappedIn =
      "add rule ip zel_nat pre iifname " + wanIf + " meta l4proto udp dnat to udp dport map @mapped; ";
  // What no mapping let in would reach the router itself: it dies there.
  const std::string silentHere =
      "add chain ip zel_nat here { type filter hook input priority 0; }; "
      "add rule ip zel_nat here iifname " +
      wanIf + " meta l4proto udp ct state new drop; ";
  switch (router) {
    case kFullCone:
      return nat + mapped + keepPort + mappedIn + silentHere;
    case kPortChangingCone:
      // Without randomisation the kernel's NAT keeps one public port per
      // inside socket (whatever the destination), drawn from the range.
      return nat + silent + "add rule ip zel_nat post oifname " + wanIf + " meta l4proto udp snat to " + publicAddress +
             ":" + std::to_string(kChangingFirstPort) + "-" + std::to_string(kChangingLastPort) +
             "; add rule ip zel_nat post oifname " + wanIf + " masquerade";
    case kSequentialSymmetric:
      // UDP from the inside goes to the lab's own NAT (StartSequentialNat);
      // the rest is masqueraded. The router answers nothing unsolicited.
      return nat + "add rule ip zel_nat post oifname " + wanIf + " meta l4proto != udp masquerade; " +
             "add chain ip zel_nat divert { type filter hook prerouting priority -150; }; "
             "add rule ip zel_nat divert iifname " +
             chain_.Veth(0, kNatA) + " meta l4proto udp ip daddr != { " + chain_.LinkAddress(0, kNatA) +
             ", 224.0.0.0/4 } meta mark set 1 tproxy to :" + std::to_string(kDivertPort) + " accept; " +
             "add chain ip zel_nat out { type filter hook output priority 0; }; "
             "add rule ip zel_nat out oifname " +
             wanIf + " icmp type destination-unreachable drop";
    case kAddressRestricted:
      // The filter is each mapping's own: an address the inside host sent
      // to from one port may reach that port, not a socket it opens later
      // (the set holds remote address . inside port, which the snat keeps
      // as the public port). Keyed by address alone, a second NAT-type
      // check found the first one's alternate server let through and
      // took the router for a full cone. What the filter refuses dies
      // silently, as behind the port-restricted router: a peer's SYN that
      // came before the inside host's first one left a flow that made the
      // router give the host's own SYNs another public port, which a
      // port-restricted peer then dropped.
      return nat +
             "add set ip zel_nat sent { type ipv4_addr . inet_service; flags dynamic,timeout; timeout 5m; }; "
             "add rule ip zel_nat post oifname " +
             wanIf + " meta l4proto udp update @sent { ip daddr . udp sport }; " + keepPort +
             "add rule ip zel_nat pre iifname " + wanIf + " meta l4proto udp ip saddr . udp dport @sent dnat to " +
             inside + "; " +
             "add chain ip zel_nat guard { type filter hook prerouting priority 0; }; "
             "add rule ip zel_nat guard iifname " +
             wanIf + " ct state new meta l4proto udp ip saddr . udp dport != @sent drop";
    case kPortRestricted:
      return nat + silent + "add rule ip zel_nat post oifname " + wanIf + " masquerade";
    case kSymmetric:
      // A public port drawn at random for every new destination. What goes
      // to the STUN server's second address draws from a half of the range
      // of its own: drawn from one range, the two mappings a NAT type check
      // compares were equal once in 64,512 checks, a cone to the check.
      return nat + silent + "add rule ip zel_nat post oifname " + wanIf + " ip daddr " + ServerAltAddress() +
             " meta l4proto udp masquerade to :1024-32767 random,fully-random; "
             "add rule ip zel_nat post oifname " +
             wanIf +
             " meta l4proto udp masquerade to :32768-65535 random,fully-random; "
             "add rule ip zel_nat post oifname " +
             wanIf + " masquerade random,fully-random";
    case kUdpBlocked:
      return nat + "add rule ip zel_nat post oifname " + wanIf + " masquerade; " +
             "add table inet zel_filter; "
             "add chain inet zel_filter through { type filter hook forward priority 0; policy accept; }; "
             "add rule inet zel_filter through meta l4proto udp drop";
  }
  return std::string();
}

std::string PunchLab::StartSequentialNat() {
  const char* ip = "/usr/sbin/ip";
  // Diverted datagrams are delivered locally, to the NAT's socket.
  if (chain_.Exec(kNatA, {ip, "rule", "add", "fwmark", "1", "lookup", "100"}) != 0 ||
      chain_.Exec(kNatA, {ip, "route", "add", "local", "0.0.0.0/0", "dev", "lo", "table", "100"}) != 0) {
    return "no local route for the diverted datagrams";
  }
  sequentialNat_ = std::make_unique<SequentialNat>(chain_.Name(kNatA), NatAPublic());
  return sequentialNat_->Start() ? std::string() : "the sequential NAT did not start";
}

std::string PunchLab::Start(Router appRouter, Router devRouter, Server server) {
  std::string failed = chain_.Start();
  if (!failed.empty()) return failed;
  const char* ip = "/usr/sbin/ip";
  if (chain_.Exec(kWan, {ip, "addr", "add", ServerAltAddress() + "/24", "dev", chain_.Veth(1, kWan)}) != 0) {
    return "no second server address";
  }
  // The private links are not reachable from the Internet.
  for (int link : {0, 3}) {
    if (chain_.Exec(kWan, {ip, "route", "del", chain_.Prefix(link) + "0/24"}) != 0) return "wan keeps a private route";
  }
  if (devRouter == kSequentialSymmetric) return "the sequential NAT is natA's";
  if (!chain_.Nft(kNatA, RouterRules(appRouter, AppAddress(), NatAPublic(), chain_.Veth(1, kNatA)))) {
    return "nftables refused natA's rules";
  }
  if (appRouter == kSequentialSymmetric) {
    failed = StartSequentialNat();
    if (!failed.empty()) return failed;
  }
  if (!chain_.Nft(kNatB, RouterRules(devRouter, DevAddress(), NatBPublic(), chain_.Veth(2, kNatB)))) {
    return "nftables refused natB's rules";
  }
  return StartServer(server);
}

std::string PunchLab::StartHairpin() {
  std::string failed = chain_.Start();
  if (failed.empty()) failed = chain_.AddLeaf(kNatA, "dev2");
  if (!failed.empty()) return failed;
  hairpin_ = true;
  const char* ip = "/usr/sbin/ip";
  if (chain_.Exec(kWan, {ip, "addr", "add", ServerAltAddress() + "/24", "dev", chain_.Veth(1, kWan)}) != 0) {
    return "no second server address";
  }
  for (int link : {0, 3}) {
    if (chain_.Exec(kWan, {ip, "route", "del", chain_.Prefix(link) + "0/24"}) != 0) return "wan keeps a private route";
  }
  const std::string wanIf = chain_.Veth(1, kNatA);
  const std::string insideLinks = "{ " + chain_.Prefix(0) + "0/24, " + chain_.Prefix(4) + "0/24 }";
  // The full cone for both inside hosts, one map of public ports to the
  // host that holds each; then the turn: a datagram from the inside to a
  // mapped public port goes to its holder, from the public address (and
  // the sender's own port, which the snat keeps).
  std::string rules =
      "add table ip zel_nat; "
      "add chain ip zel_nat post { type nat hook postrouting priority 100; }; "
      "add chain ip zel_nat pre { type nat hook prerouting priority -100; }; "
      "add map ip zel_nat mapped { type inet_service : ipv4_addr; flags dynamic,timeout; "
      "timeout 5m; }; "
      "add rule ip zel_nat post oifname " +
      wanIf +
      " meta l4proto udp update @mapped { udp sport : ip saddr }; "
      "add rule ip zel_nat post oifname " +
      wanIf + " snat to " + NatAPublic() + "; " + "add rule ip zel_nat post ip saddr " + insideLinks +
      " ct status dnat snat to " + NatAPublic() + "; add rule ip zel_nat pre ip daddr " + NatAPublic() +
      " meta l4proto udp dnat to udp dport map @mapped; " +
      "add chain ip zel_nat here { type filter hook input priority 0; }; "
      "add rule ip zel_nat here iifname " +
      wanIf + " meta l4proto udp ct state new drop; ";
  if (!chain_.Nft(kNatA, rules)) return "nftables refused natA's rules";
  if (!chain_.Nft(kNatB,
                  RouterRules(kPortRestricted, chain_.LinkAddress(3, kDev), NatBPublic(), chain_.Veth(2, kNatB)))) {
    return "nftables refused natB's rules";
  }
  return StartServer(kStund);
}

std::string PunchLab::StartServer(Server server) {
  std::vector<std::string> argv{"/usr/sbin/stund",
                                "-h",
                                ServerAddress(),
                                "-a",
                                ServerAltAddress(),
                                "-p",
                                std::to_string(kServerPort),
                                "-o",
                                std::to_string(kServerAltPort)};
  if (server == kCoturn) {
    const std::string dir = chain_.Folder();
    argv = {"/usr/bin/turnserver",
            "-n",
            "--listening-ip=" + ServerAddress(),
            "--listening-ip=" + ServerAltAddress(),
            "--listening-port=" + std::to_string(kServerPort),
            "--alt-listening-port=" + std::to_string(kServerAltPort),
            "--stun-only",
            "--no-tls",
            "--no-dtls",
            "--no-tcp",
            "--no-cli",
            "--log-file=" + dir + "/turn.log",
            "--simple-log",
            "--pidfile=" + dir + "/turn.pid",
            "--userdb=" + dir + "/turn.db"};
  }
  if (chain_.Spawn(kWan, argv) == nullptr) return "the STUN server did not start";
  return waitUdpListening(chain_, kWan, ServerAltAddress(), kServerAltPort) ? std::string()
                                                                            : "the STUN server does not listen";
}

std::string PunchLab::CaptureFile(int link) const {
  return chain_.Folder() + "/wan-v" + std::to_string(link) + ".pcap";
}

std::string PunchLab::StartCapture() {
  for (int link : {kLinkToNatA, kLinkToNatB}) {
    const std::string file = CaptureFile(link);
    // Immediate mode: by default libpcap hands packets over a ring block
    // at a time, when the block fills or its timer fires, so a capture read
    // as the punch ends lacked the punch's datagrams.
    const std::string command = "exec /usr/bin/tcpdump --immediate-mode -U -n -i " + chain_.Veth(link, kWan) + " -w '" +
                                file + "' udp 2>'" + file + ".log'";
    ChildProcess* capture = chain_.Spawn(kWan, {"/bin/sh", "-c", command});
    if (capture == nullptr) return "tcpdump did not start";
    captures_.push_back(capture);
    // tcpdump writes the file's header once its socket captures.
    const bool capturing = waitFor(
        [&] {
          std::error_code error;
          return std::filesystem::file_size(file, error) >= 24 && !error;
        },
        5000);
    if (!capturing) return "tcpdump does not capture on " + chain_.Veth(link, kWan);
  }
  return std::string();
}

void PunchLab::StopCapture() {
  // SIGINT makes tcpdump flush and close the file before it ends.
  for (ChildProcess* capture : captures_) {
    if (capture->running()) ::kill(capture->pid(), SIGINT);
    capture->Stop();
  }
  captures_.clear();
}

std::vector<PunchLab::Datagram> PunchLab::Captured(int link, std::string* failed) {
  StopCapture();
  std::string text;
  const int status =
      runProgram({"/usr/bin/tshark", "-r", CaptureFile(link), "-Y", "udp && !icmp", "-T", "fields",      "-E",
                  "separator=,",     "-e", "ip.ttl",          "-e", "ip.src",       "-e", "udp.srcport", "-e",
                  "ip.dst",          "-e", "udp.dstport",     "-e", "data.data"},
                 &text);
  std::vector<Datagram> datagrams;
  if (status != 0) {
    *failed = "tshark failed: " + text;
    return datagrams;
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    // tshark's own notes (running as root) have no fields.
    if (fields.size() < 5 || fields[0].empty() || fields[0].find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    Datagram datagram;
    datagram.ttl = std::stoi(fields[0]);
    datagram.source = fields[1];
    datagram.sourcePort = std::stoi(fields[2]);
    datagram.destination = fields[3];
    datagram.destinationPort = std::stoi(fields[4]);
    if (fields.size() > 5) {
      for (size_t at = 0; at + 1 < fields[5].size(); at += 2) {
        datagram.payload.push_back(static_cast<char>(std::stoi(fields[5].substr(at, 2), nullptr, 16)));
      }
    }
    datagrams.push_back(std::move(datagram));
  }
  return datagrams;
}

int PunchLab::ReferenceType(int end, std::string* output) {
  std::string text;
  const int status = chain_.Exec(end, {"/usr/bin/stun", ServerAddress()}, &text);
  if (output != nullptr) *output = text;
  if (status < 0) return -1;
  return status & 0x0E;
}

}  // namespace zeltest
