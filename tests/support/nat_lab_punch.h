// PunchLab: the NAT lab grown to two routers for hole punching: app -
// natA - wan - natB - dev, the STUN server (stund, or coturn, on two
// addresses) in wan, and an nftables router variant on each NAT. The wan namespace has
// no routes to the two private links, as on the Internet: the ends meet
// only through the routers' public addresses.
//
// Router variants: full cone (snat keeping the port; a public port the
// inside host has sent from takes datagrams from any source, every other
// one none); address-restricted (the same forward only for the addresses
// each inside port sent to, kept in a set filled by outbound packets);
// port-restricted (plain masquerade); symmetric (masquerade fully-random);
// blocked UDP (dropped); a symmetric NAT that gives ports in sequence (a
// user-space NAT of the lab's own, see below); a port-restricted cone that
// does not keep the inside port (snat to a port range, no randomisation).
//
// The sequential symmetric NAT: natA's kernel hands every UDP datagram
// from the inside to a socket of the lab's (TPROXY), which gives each new
// pair of inside source and outside destination the next public port,
// from kSequentialFirstPort up, sends the datagram on from there with one
// hop less TTL (none left: dropped, as a router drops it), and forwards to
// the inside host, with the outside peer's address as source, only what
// comes back to that port from that very destination. Unsolicited
// datagrams die silently. The kernel's NAT cannot be made to do this: even
// without randomisation it keeps one mapping per inside socket.
//
// The hairpin lab (StartHairpin): app and a second device, `dev2`, both
// behind natA, on links of their own; natA is a full cone that also turns
// datagrams from one inside host to a public port of its own back to the
// inside host that holds the port, with its public address as the source.
//
// natA's public link is 198.51.101.0/24, not a TEST-NET block: miniupnpd
// maps nothing behind an address it takes for reserved. The namespaces
// have no way out, so it reaches or shadows nothing real.
//
// Everything is undone by the destructor (the chain deletes the
// namespaces, their veths and tables, and ends stund).
//
// Threads: one owner; RunIn (through chain()) from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/nat_lab.h"

namespace zeltest {

class PunchLab {
 public:
  enum Router {
    kFullCone,
    kAddressRestricted,
    kPortRestricted,
    kSymmetric,
    kUdpBlocked,
    kSequentialSymmetric,  // natA only
    kPortChangingCone,
  };
  static constexpr int kSequentialFirstPort = 20000;
  // The range the port-changing cone gives public ports from; the
  // system's ephemeral ports, which the inside sockets have, lie above it.
  static constexpr int kChangingFirstPort = 10000;
  static constexpr int kChangingLastPort = 19999;
  static constexpr int kDev2 = 5;
  enum Server { kStund, kCoturn };  // coturn runs as turnserver --stun-only
  static constexpr int kApp = 0;
  static constexpr int kNatA = 1;
  static constexpr int kWan = 2;
  static constexpr int kNatB = 3;
  static constexpr int kDev = 4;
  static constexpr int kServerPort = 3478;
  static constexpr int kServerAltPort = 3479;

  PunchLab();
  ~PunchLab();
  bool Permitted() { return chain_.Permitted(); }
  // Builds the chain and both routers and starts stund; empty on success,
  // else what failed.
  std::string Start(Router appRouter, Router devRouter, Server server = kStund);
  // The hairpin lab: the device is dev2 behind natA (Dev(), DevAddress()
  // and DevPublic() name it); natB stays a port-restricted cone with nobody
  // behind it who speaks. Empty, or what failed.
  std::string StartHairpin();
  // The device's namespace, its address and its router's public address.
  int Dev() const { return hairpin_ ? kDev2 : kDev; }
  std::string DevPublic() const { return hairpin_ ? NatAPublic() : NatBPublic(); }
  NetnsChain& chain() { return chain_; }
  // miniupnpd on natA, serving the app side only. Empty, or what failed.
  std::string StartUPnP();
  // The mappings as upnpc, run in app, lists them.
  std::string Listing();

  // One UDP datagram seen on a wan link.
  struct Datagram {
    int ttl = 0;
    std::string source;
    int sourcePort = 0;
    std::string destination;
    int destinationPort = 0;
    std::string payload;
  };
  // wan's two links: towards natA (link 1) and towards natB (link 2).
  static constexpr int kLinkToNatA = 1;
  static constexpr int kLinkToNatB = 2;
  // Captures UDP on both wan links (tcpdump, decoded later by tshark)
  // until StopCapture; empty, or what failed.
  std::string StartCapture();
  // Ends the capture; each link's datagrams in arrival order, or what
  // failed in *failed.
  std::vector<Datagram> Captured(int link, std::string* failed);
  void StopCapture();

  std::string AppAddress() const { return chain_.LinkAddress(0, kApp); }
  std::string NatAPublic() const { return chain_.LinkAddress(1, kNatA); }
  std::string ServerAddress() const { return chain_.LinkAddress(1, kWan); }
  std::string ServerAltAddress() const { return chain_.Prefix(1) + "3"; }
  std::string NatBPublic() const { return chain_.LinkAddress(2, kNatB); }
  std::string DevAddress() const { return hairpin_ ? chain_.Prefix(4) + "2" : chain_.LinkAddress(3, kDev); }

  // The stun client's class of the router in front of `end` (kApp or
  // kDev), run there: its exit status without the hairpin and
  // port-preservation bit, or -1.
  int ReferenceType(int end, std::string* output = nullptr);

 private:
  // The rules of one router; inside is the host behind it, wanIf its
  // public veth.
  std::string RouterRules(Router router, const std::string& inside, const std::string& publicAddress,
                          const std::string& wanIf) const;

  std::string CaptureFile(int link) const;
  // The stund (or coturn) of wan; empty, or what failed.
  std::string StartServer(Server server);
  // The sequential symmetric NAT on natA; empty, or what failed.
  std::string StartSequentialNat();

  class SequentialNat;

  NetnsChain chain_;
  std::vector<ChildProcess*> captures_;
  std::unique_ptr<SequentialNat> sequentialNat_;
  bool hairpin_ = false;
};

}  // namespace zeltest
