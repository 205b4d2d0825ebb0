// The pipe manager's messages: what each PipeManager operation posts to the
// manager's queue for its "pipeManager" thread.
//
// The poster fills every field before the message is pushed and nobody
// writes it afterwards (see foundation/message.h); the manager sets the
// CallbackMessage callable when it posts.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "foundation/message.h"
#include "net/npm/network_start_detect_args.h"
#include "net/npm/npm_dev_param.h"

namespace vnet::npm {

enum class NPMMsgType : int32_t {
  Request = 0,
  Stop = 1,
  NetworkChanged = 2,  // reserved, never posted
  Close = 3,
  Notify = 4,     // reserved, never posted
  ReusePipe = 5,  // reserved, never posted
  UpdateStunAvailable = 6,
  UpdateUsing = 7,
  UpdateUserParams = 8,
  UpdateRecvTimeout = 9,
  UpdateShareInfoParam = 10,  // reserved, never posted
  BackgroundChanged = 11,     // reserved, never posted
  UpdateLifeTime = 12,
};

// "NPMMsgType::Request" and so on; "NPMMsgType::Unknown" outside the list.
const char* npmMsgTypeName(int32_t type);

// Carries Stop, Close and UpdateLifeTime itself; the subclasses the rest.
struct NPMMsg : vutil::container::CallbackMessage {
  int32_t type = -1;     // an NPMMsgType
  int32_t pipeId = 0;    // the pipe the message is about; for a request, its new identifier
  int32_t argument = 0;  // the kind mask of a Stop
};

struct NPMRequestMsg : NPMMsg {
  std::shared_ptr<NetworkStartDetectArgs> args;
  std::shared_ptr<NPMDevParam> devParam;
};

struct NPMUpdateStunTypeMsg : NPMMsg {
  std::string deviceId;
  std::string parentId;
  std::set<int32_t> requestTypes;
  uint8_t available = 0;
  uint8_t replace = 0;
};

struct NPMUpdateUsingMsg : NPMMsg {
  uint8_t inUse = 0;
};

struct NPMUpdateUserParamMsg : NPMMsg {
  PipeRequestCallbacks callbacks;
};

struct NPMUpdateTimeoutMsg : NPMMsg {
  int64_t recvTimeoutMs = 0;
};

}  // namespace vnet::npm
