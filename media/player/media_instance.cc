#include "media/player/media_instance.h"

#include "foundation/log.h"

namespace vmedia::player {

namespace {
constexpr const char* kTag = "Engine";
}

MediaInstance::MediaInstance() {
  // Eight buckets and a load factor of one keep small maps small.
  renderHandles.max_load_factor(1.0f);
  renderHandles.rehash(8);
  channelParams.max_load_factor(1.0f);
  channelParams.rehash(8);
  programs.max_load_factor(1.0f);
  programs.rehash(8);
}

MediaInstance::~MediaInstance() = default;

int64_t bindProgramValue(ProgramValueMap& map, int32_t key) {
  if (auto it = map.find(key); it != map.end()) return it->second;
  if (key == -1) return 0;
  auto unbound = map.find(-1);
  if (unbound == map.end()) return 0;
  const int64_t value = unbound->second;
  map.erase(unbound);
  map[key] = value;
  return value;
}

MediaProgram* MediaInstance::GetOrCreateProgram(int32_t programId, bool create) {
  if (programId == -1) return programs.empty() ? nullptr : programs.begin()->second.get();
  if (auto it = programs.find(programId); it != programs.end()) return it->second.get();
  if (auto unbound = programs.find(-1); unbound != programs.end()) {
    std::unique_ptr<MediaProgram> program = std::move(unbound->second);
    programs.erase(unbound);
    program->programId = programId;
    if (auto handle = renderHandles.find(-1); handle != renderHandles.end()) {
      program->renderHandle = handle->second;
      renderHandles.erase(handle);
      renderHandles[programId] = program->renderHandle;
    }
    MediaProgram* bound = program.get();
    programs[programId] = std::move(program);
    return bound;
  }
  if (!create) return nullptr;
  auto program = std::make_unique<MediaProgram>();
  program->live = playType == 1;
  program->frameQueueSize = videoFrameQueueSize;
  program->programId = programId;
  program->renderHandle = GetRenderHandle(programId);
  MediaProgram* created = program.get();
  programs[programId] = std::move(program);
  return created;
}

int64_t MediaInstance::GetRenderHandle(int32_t programId) { return bindProgramValue(renderHandles, programId); }

int64_t MediaInstance::GetChannelParam(int32_t programId) { return bindProgramValue(channelParams, programId); }

int32_t MediaInstance::ProgramIdByRenderHandle(int64_t handle) const {
  if (handle == 0) return -1;
  for (const auto& [programId, value] : renderHandles) {
    if (value == handle) return programId;
  }
  return -2;
}

MediaProgram* MediaInstance::FindProgramByRenderHandle(int64_t handle) {
  if (handle == 0) return GetOrCreateProgram(-1, false);
  const int32_t programId = ProgramIdByRenderHandle(handle);
  if (programId == -2) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] Can't find program id by handle:%lld", static_cast<void*>(this),
                    static_cast<long long>(handle));
    return nullptr;
  }
  return GetOrCreateProgram(programId, false);
}

}  // namespace vmedia::player
