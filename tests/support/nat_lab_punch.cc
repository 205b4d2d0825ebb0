#include "tests/support/nat_lab_punch.h"

#include <signal.h>

#include <filesystem>
#include <sstream>
#include <vector>

namespace zeltest {

PunchLab::PunchLab() : chain_({"app", "natA", "wan", "natB", "dev"}) { chain_.SetLinkPrefix(1, "198.51.101."); }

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
  const std::string nat = "add table ip zel_nat; "
                          "add chain ip zel_nat post { type nat hook postrouting priority 100; }; "
                          "add chain ip zel_nat pre { type nat hook prerouting priority -100; }; ";
  const std::string keepPort = "add rule ip zel_nat post oifname " + wanIf + " snat to " + publicAddress + "; ";
  // Unsolicited datagrams die silently, as at a home router: no port
  // unreachable, and no tracked flow that would make the router pick
  // another public port when the inside host later sends to that source.
  const std::string silent = "add chain ip zel_nat guard { type filter hook prerouting priority 0; }; "
                             "add rule ip zel_nat guard iifname " + wanIf + " ct state new meta l4proto udp drop; ";
  switch (router) {
    case kFullCone:
      return nat + keepPort + "add rule ip zel_nat pre iifname " + wanIf + " meta l4proto udp dnat to " + inside;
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
             "add rule ip zel_nat post oifname " + wanIf + " meta l4proto udp update @sent { ip daddr . udp sport }; " +
             keepPort + "add rule ip zel_nat pre iifname " + wanIf +
             " meta l4proto udp ip saddr . udp dport @sent dnat to " + inside + "; " +
             "add chain ip zel_nat guard { type filter hook prerouting priority 0; }; "
             "add rule ip zel_nat guard iifname " + wanIf +
             " ct state new meta l4proto udp ip saddr . udp dport != @sent drop";
    case kPortRestricted:
      return nat + silent + "add rule ip zel_nat post oifname " + wanIf + " masquerade";
    case kSymmetric:
      // A public port drawn at random for every new destination. What goes
      // to the STUN server's second address draws from a half of the range
      // of its own: drawn from one range, the two mappings a NAT type check
      // compares were equal once in 64,512 checks, a cone to the check.
      return nat + silent + "add rule ip zel_nat post oifname " + wanIf + " ip daddr " + ServerAltAddress() +
             " meta l4proto udp masquerade to :1024-32767 random,fully-random; "
             "add rule ip zel_nat post oifname " + wanIf +
             " meta l4proto udp masquerade to :32768-65535 random,fully-random; "
             "add rule ip zel_nat post oifname " + wanIf + " masquerade random,fully-random";
    case kUdpBlocked:
      return nat + "add rule ip zel_nat post oifname " + wanIf + " masquerade; " +
             "add table inet zel_filter; "
             "add chain inet zel_filter through { type filter hook forward priority 0; policy accept; }; "
             "add rule inet zel_filter through meta l4proto udp drop";
  }
  return std::string();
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
  if (!chain_.Nft(kNatA, RouterRules(appRouter, AppAddress(), NatAPublic(), chain_.Veth(1, kNatA)))) {
    return "nftables refused natA's rules";
  }
  if (!chain_.Nft(kNatB, RouterRules(devRouter, DevAddress(), NatBPublic(), chain_.Veth(2, kNatB)))) {
    return "nftables refused natB's rules";
  }
  std::vector<std::string> argv{"/usr/sbin/stund", "-h", ServerAddress(), "-a", ServerAltAddress(), "-p",
                                std::to_string(kServerPort), "-o", std::to_string(kServerAltPort)};
  if (server == kCoturn) {
    const std::string dir = chain_.Folder();
    argv = {"/usr/bin/turnserver", "-n", "--listening-ip=" + ServerAddress(), "--listening-ip=" + ServerAltAddress(),
            "--listening-port=" + std::to_string(kServerPort), "--alt-listening-port=" + std::to_string(kServerAltPort),
            "--stun-only", "--no-tls", "--no-dtls", "--no-tcp", "--no-cli", "--log-file=" + dir + "/turn.log",
            "--simple-log", "--pidfile=" + dir + "/turn.pid", "--userdb=" + dir + "/turn.db"};
  }
  if (chain_.Spawn(kWan, argv) == nullptr) return "the STUN server did not start";
  return waitUdpListening(chain_, kWan, ServerAltAddress(), kServerAltPort) ? std::string()
                                                                            : "the STUN server does not listen";
}

std::string PunchLab::CaptureFile(int link) const { return chain_.Folder() + "/wan-v" + std::to_string(link) + ".pcap"; }

std::string PunchLab::StartCapture() {
  for (int link : {kLinkToNatA, kLinkToNatB}) {
    const std::string file = CaptureFile(link);
    // Immediate mode: by default libpcap hands packets over a ring block
    // at a time, when the block fills or its timer fires, so a capture read
    // as the punch ends lacked the punch's datagrams.
    const std::string command = "exec /usr/bin/tcpdump --immediate-mode -U -n -i " +
                                chain_.Veth(link, kWan) + " -w '" + file + "' udp 2>'" + file + ".log'";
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
  const int status = runProgram({"/usr/bin/tshark", "-r", CaptureFile(link), "-Y", "udp && !icmp", "-T", "fields",
                                 "-E", "separator=,", "-e", "ip.ttl", "-e", "ip.src", "-e", "udp.srcport", "-e",
                                 "ip.dst", "-e", "udp.dstport", "-e", "data.data"},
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
