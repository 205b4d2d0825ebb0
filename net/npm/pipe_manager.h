// PipeManager: the interface through which requesters (the device media
// transport) ask for pipes to devices and manage the pipes they hold.
//
// Every operation but Start, Stop and Join only posts a message to the
// manager's thread and returns; its effect, and every requester callback,
// happens later on that thread ("pipeManager"). All operations may be
// called from any thread, except Join, which is never called on the
// manager's own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "foundation/result.h"
#include "net/npm/network_start_detect_args.h"
#include "net/npm/npm_dev_param.h"

namespace vnet::npm {

class PipeManager {
 public:
  virtual ~PipeManager() = default;

  // Starts the thread: 0, or kErrPipeManagerStart when it already runs or
  // cannot be created.
  virtual int32_t Start() = 0;
  // Asks the thread to end once every pipe is gone; returns at once.
  virtual void Stop() = 0;
  // Waits for the thread to end; afterwards the manager may start again.
  virtual void Join() = 0;

  // The new request's identifier (which becomes its pipe's pipeId), or
  // kErrMissingPipeRecord / kErrNoConnectionKind, in which case nothing is
  // posted. The outcome arrives through args->callbacks.onResult.
  virtual vutil::Result<int32_t> Request(std::shared_ptr<NetworkStartDetectArgs> args,
                                         std::shared_ptr<NPMDevParam> devParam) = 0;
  virtual void StopPipe(int32_t pipeId, int32_t kindMask) = 0;
  virtual void UpdateUsing(int32_t pipeId, bool inUse) = 0;
  virtual void UpdateUserParams(int32_t pipeId, PipeRequestCallbacks callbacks) = 0;
  virtual void ClosePipe(int32_t pipeId) = 0;
  virtual void UpdateStunAvailable(const std::string& deviceId, const std::string& parentId,
                                   const std::set<int32_t>& requestTypes, bool available, bool replace) = 0;
  virtual void UpdateRecvTimeout(int32_t pipeId, int64_t recvTimeoutMs) = 0;
  virtual void UpdateLifeTime(int32_t pipeId) = 0;
};

}  // namespace vnet::npm
