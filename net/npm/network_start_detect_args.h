// NetworkStartDetectArgs: the stream's side of a pipe request, ending with
// the requester's callbacks.
//
// The callbacks run on the manager's "pipeManager" thread; a requester that
// lives on another thread hands the record over to its own thread. An empty
// callable is not called. The manager keeps its own copy of the record, so
// the requester may change or drop it after the request.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/npm/pipe_result.h"

namespace vnet::npm {

// The unit that PipeManager::UpdateUserParams replaces as a whole.
struct PipeRequestCallbacks {
  std::function<void(const PipeBrokenInfo&)> onBroken;
  std::function<void(const PipeResult&)> onResult;  // once per request, again when the pipe is replaced
  std::function<void(const PipeAdditionalInfos&)> onAdditionalInfos;
  int32_t recvTimeoutMs = 10000;  // given to every P2P service of the pipe
};

struct NetworkStartDetectArgs {
  std::string deviceId;
  std::string streamBoundary = "--client-stream-boundary--";
  int32_t requestType = 0;  // the kind of stream; STUN pipes allow or refuse by it
  // Either set: the requester is not the device's owner.
  uint8_t accessFlag1 = 0;
  uint8_t accessFlag2 = 0;
  uint8_t flag1 = 0;
  // Time range and stream numbers, carried to the P2P parameters.
  int32_t number1 = -1;
  int32_t number2 = 0;
  int64_t number3 = -1;
  int64_t number4 = -1;
  int64_t number5 = -1;
  std::string text1;
  std::string text2;
  std::string text3;
  std::vector<int32_t> flagList;  // OR-ed into the P2P parameters' flag word
  std::string text4;
  std::vector<int32_t> channels;  // the first is the channel the manager logs
  std::string text5;
  std::string text6;
  uint8_t flag2 = 0;
  int32_t number6 = -1;
  int32_t userType = -1;  // 4: a privileged user
  std::string text7;
  uint8_t flag3 = 0;
  std::string shareText;
  // Relay inputs: the VMS URL that asks for the relay (VMS platform), the
  // recorder-itself and channel flags of the relay request, and the port of
  // the device's own stream service that relay 1.1/1.2 forward.
  std::string requestUrl;
  bool nvrSelf = false;
  bool hasChannel = false;
  int32_t localStreamPort = 0;
  // LAN and multicast inputs: the device's address and port on the LAN,
  // and the group, its port and the local interface address to send from
  // (empty: any).
  std::string lanAddress;
  int32_t lanPort = 0;
  std::string multicastAddress;
  int32_t multicastPort = 0;
  std::string multicastLocalAddress;
  PipeRequestCallbacks callbacks;
};

// The channel a request is logged with: the first requested one, or -1.
inline int32_t loggedChannel(const NetworkStartDetectArgs& args) {
  return args.channels.empty() ? -1 : args.channels.front();
}

}  // namespace vnet::npm
