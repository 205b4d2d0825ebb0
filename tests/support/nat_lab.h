// NetnsChain and NatLab: network namespaces in a line, joined by veth pairs,
// for tests that need routers between two ends: NAT type detection and port
// mapping behind an emulated NAT, and the TTL probe across hops.
//
// Namespace i and i+1 share link i, which takes one TEST-NET prefix of
// RFC 5737 (192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24) and then
// 198.18.0.0/24 of RFC 2544, so a chain has at most five namespaces: the
// left end of a link is .1, the right end .2.
// The first namespace routes everything towards its neighbour (so that it
// can multicast, as a LAN host does); every other one routes each prefix
// it is not on towards the neighbour on that side, and the inner ones
// forward, so the chain is routed end to end before any NAT rule is added. Names carry the pid, so parallel runs do not
// meet, and the veths are made inside the namespaces, never in the host's.
//
// Programs run inside a namespace through `ip netns exec`; RunIn runs a
// function on a fresh thread that has entered one (sockets it makes keep
// that namespace for life, so the test may then use them from any thread).
//
// Everything made is undone by the destructor, whatever part of Start
// failed: the processes are ended and reaped, the namespaces (and with them
// their veths and nftables tables) deleted.
//
// Threads: one owner; RunIn may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace zeltest {

// Runs argv[0] (a full path) to its end; its exit status, or -1. Output is
// appended to *output when given (standard error included).
int runProgram(std::vector<std::string> argv, std::string* output = nullptr);

class NetnsChain {
 public:
  // roles name the namespaces from left to right ("lan", "nat", "wan").
  explicit NetnsChain(std::vector<std::string> roles);
  ~NetnsChain();
  NetnsChain(const NetnsChain&) = delete;
  NetnsChain& operator=(const NetnsChain&) = delete;

  // False when the system refuses to make a namespace at all (no
  // privilege, a sandbox): the lab cannot exist here.
  bool Permitted();
  // Builds the rest; empty on success, else what failed.
  std::string Start();

  int size() const { return static_cast<int>(names_.size()); }
  const std::string& Name(int index) const { return names_[index]; }
  // The address of namespace index on its link towards the right (or, for
  // the last one, towards the left).
  std::string Address(int index) const;
  // Namespace index's address on link `link` (index is link or link + 1).
  std::string LinkAddress(int link, int index) const;
  // Before Start: link `link` takes another /24 ("a.b.c." form).
  void SetLinkPrefix(int link, const std::string& prefix) { prefixes_[link] = prefix; }
  const std::string& Prefix(int link) const { return prefixes_[link]; }
  // The veth of namespace index on link `link`.
  std::string Veth(int link, int index) const;

  // Runs a program inside namespace index to its end (see runProgram).
  int Exec(int index, std::vector<std::string> argv, std::string* output = nullptr);
  // nftables commands (one script) inside namespace index; true when taken.
  bool Nft(int index, const std::string& script);
  // A long-running program inside namespace index, stopped by the
  // destructor; nullptr when it did not start.
  ChildProcess* Spawn(int index, std::vector<std::string> argv);
  // fn on a thread inside namespace index; false when it could not enter.
  bool RunIn(int index, const std::function<void()>& fn);

  // A further namespace of role `role` hung on namespace `router` by a veth
  // of its own, on the first prefix no link has (203.0.113.0/24 behind a
  // chain of three, 198.18.1.0/24 behind one of five: router .1, leaf .2),
  // routing everything through `router`; once, on a chain of three or
  // five. Its index is the size() before the call. Empty, or what failed.
  std::string AddLeaf(int router, const std::string& role);

  // A folder for the lab's configuration files, removed with the lab.
  std::string Folder() const { return dir_.path().string(); }

 private:
  static constexpr const char* kIp = "/usr/sbin/ip";

  ScopedTempDir dir_;
  std::vector<std::string> roles_;
  std::vector<std::string> names_;
  std::vector<bool> made_;
  std::vector<std::string> prefixes_;
  std::vector<std::unique_ptr<ChildProcess>> children_;
};

// Whether a UDP socket listens on address:port in namespace index within
// 5000 ms of real time.
bool waitUdpListening(NetnsChain& chain, int index, const std::string& address, int port);

// Starts miniupnpd (nftables back end, secure mode: a host may map only to
// itself) on namespace router of chain, with its public side on externalIf
// and serving the LAN sides listeningIfs; IGD version 1 when igdV1. It is
// stopped with the chain. Empty, or what failed.
std::string startMiniupnpd(NetnsChain& chain, int router, const std::string& externalIf,
                           const std::vector<std::string>& listeningIfs, bool igdV1);

// The NAT lab: `lan` (the client), `nat` (the router whose nftables rules
// make the NAT) and `wan` (the STUN server, stund on two addresses).
class NatLab {
 public:
  enum Variant {
    kMasquerade,      // endpoint-independent mapping, port-restricted filter
    kFullyRandom,     // a new port per destination: symmetric
    kStaticForward,   // snat plus a static dnat of all inbound UDP: full cone
    kUdpDropped,      // the router forwards no UDP
    kRouted,          // no NAT: the client's address is reachable
    kRoutedFiltered,  // no NAT, only answers to what the client sent come in
  };
  static constexpr int kLan = 0;
  static constexpr int kNat = 1;
  static constexpr int kWan = 2;

  NatLab();
  bool Permitted() { return chain_.Permitted(); }
  // Builds the chain, applies the variant's rules and starts stund on the
  // wan's two addresses; empty on success, else what failed.
  std::string Start(Variant variant);

  NetnsChain& chain() { return chain_; }
  std::string ClientAddress() const { return chain_.LinkAddress(0, kLan); }
  std::string RouterWanAddress() const { return chain_.LinkAddress(1, kNat); }
  std::string ServerAddress() const { return chain_.LinkAddress(1, kWan); }
  std::string ServerAltAddress() const;
  static constexpr int kServerPort = 3478;
  static constexpr int kServerAltPort = 3479;

  // The reference classifier (the stun client) run in lan: its type, the
  // same numbering as the detector's (its exit status without the hairpin and port-preservation
  // bit), or -1 when it could not run.
  int ReferenceType(std::string* output = nullptr);

 private:
  NetnsChain chain_;
};

// The UPnP lab: `lan` and a second LAN host `lan2` (hung on `nat`) behind
// `nat`, where miniupnpd (nftables back end, secure mode: a host may map
// only to itself) serves both LAN sides; `wan` is the outside. Upnpc runs
// the distribution's client in lan or lan2, to make and list entries.
class UPnPLab {
 public:
  enum Gateway { kNoGateway, kIgdV2, kIgdV1 };
  static constexpr int kLan = 0;
  static constexpr int kNat = 1;
  static constexpr int kWan = 2;
  static constexpr int kLan2 = 3;

  UPnPLab();
  bool Permitted() { return chain_.Permitted(); }
  // kIgdV1 makes miniupnpd describe itself as a version-1 gateway, which
  // has no AddAnyPortMapping. Empty on success, else what failed.
  std::string Start(Gateway gateway);

  NetnsChain& chain() { return chain_; }
  std::string LanAddress() const { return chain_.LinkAddress(0, kLan); }
  std::string Lan2Address() const { return chain_.Prefix(2) + "2"; }
  std::string ExternalAddress() const { return chain_.LinkAddress(1, kNat); }

  // upnpc with args in host (kLan or kLan2); its exit status.
  int Upnpc(int host, std::vector<std::string> args, std::string* output = nullptr);
  // What `upnpc -l` prints in lan.
  std::string Listing();

 private:
  NetnsChain chain_;
};

}  // namespace zeltest
