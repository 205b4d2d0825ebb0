// The inputs of a mix: a data out that takes the programs of every
// instance encodes what one multi-input processing context makes of their
// pictures, so the context may only start once every one of them is there.
#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "media/player/engine/engine.h"

namespace vmedia::player {
namespace {
constexpr const char* kTag = "Engine";
}  // namespace

bool Engine::GatherMixInputs(const ProgramKey& key) {
  ProcessContext* context = FindProcessContext(key);
  if (context == nullptr) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p]setup media process first", static_cast<void*>(this));
    return false;
  }
  if (context->Mode() != 1) return false;
  struct Input {
    int32_t dataId;
    int32_t programId;
    std::shared_ptr<FrameQueue> queue;
  };
  std::vector<Input> inputs;
  for (auto& [dataId, instance] : instances_) {
    for (auto& [programId, program] : instance->programs) {
      if (!program->HasVideo()) continue;
      if (auto queue = program->GetFrameQueue(false, false)) inputs.push_back({dataId, programId, std::move(queue)});
    }
  }
  // Until the last source has announced its video, mixing would lay out
  // the picture for fewer sources than the output is made for.
  if (inputs.size() != context->InputCount(ProcessContext::kVideo)) return false;
  DataOutProgram* bound = FindDataOutProgram(key);
  if (bound == nullptr || !bound->dataOut) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] setup dataout first", static_cast<void*>(this));
    return false;
  }
  // Each source keeps its place in the mix whatever order they came in.
  std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) {
    return a.dataId != b.dataId ? a.dataId < b.dataId : a.programId < b.programId;
  });
  std::vector<std::shared_ptr<FrameQueue>> queues;
  for (Input& input : inputs) queues.push_back(std::move(input.queue));
  context->SetInputQueues(ProcessContext::kVideo, queues);
  context->StartPending(ProcessContext::kVideo);
  return true;
}

}  // namespace vmedia::player
