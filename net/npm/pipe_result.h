// What a pipe requester learns about its request: the outcome, a break of
// the pipe it uses, and additional information the connection reported.
//
// The manager builds these on its "pipeManager" thread and hands each to the
// requester's callback by const reference; a requester that needs the
// record on another thread copies it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vnet::npm {

// Connection kinds as bits of a request's tryType and of a result's source.
enum ConnectionKindBit : int32_t {
  kKindRelay = 1,
  kKindStunPunch = 2,
  kKindLan = 4,
  kKindMulticast = 8,
  kKindPrivateServer = 16,
  kKindAll = 31,
};

struct PipeResult {
  int32_t pipeId = -1;  // the pipe serving the request; -1: none
  int32_t iRet = 0;     // 0 connected, else a negative result code
  int32_t detail = 0;   // the service report's detail value
  int32_t source = 0;   // one ConnectionKindBit; 0 on failure
  bool preRelay = false;
  // The connection objects the P2P service delivered (their types belong to
  // the P2P layer); all empty on failure.
  std::shared_ptr<void> connection;
  std::shared_ptr<void> companion;
  std::shared_ptr<void> additional;
};

struct PipeBrokenInfo {
  int32_t pipeId = -1;
  int32_t iRet = 0;  // the service's failure code
  int32_t detail = 0;
  int32_t kind = 0;  // ConnectionKindBit of the broken connection
};

struct PipeAdditionalInfos {
  int32_t pipeId = -1;
  int32_t kind = 0;
  std::map<std::string, std::string> headers;  // of the service's connection
  std::string text1;
  std::string text2;
  int32_t channel = 0;
};

}  // namespace vnet::npm
