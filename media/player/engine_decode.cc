// The engine's side of the decode stage: making a program's decoder and
// handing it its queues, speed and stop requests.
#include "media/player/engine.h"

namespace vmedia::player {

std::shared_ptr<DecodeEngine> Engine::CreateDecoder(MediaInstance* /*instance*/, MediaProgram* /*program*/) {
  return nullptr;
}

void Engine::ConfigureDecoder(MediaInstance* /*instance*/, MediaProgram* /*program*/, bool /*added*/,
                              bool /*audioOff*/) {}

void Engine::SetDecoderSpeed(MediaProgram* /*program*/, float /*speed*/, bool /*skipAudio*/) {}

int32_t Engine::DecoderDrain(MediaProgram* /*program*/) { return 0; }
int32_t Engine::DecoderFlush(MediaProgram* /*program*/) { return 0; }
int32_t Engine::DecoderStop(MediaProgram* /*program*/) { return 0; }
void Engine::DecoderStep(MediaProgram* /*program*/) {}
bool Engine::DecoderCanSleep(MediaProgram* /*program*/) { return true; }

DecoderPosition decoderPosition(const MediaProgram& /*program*/, bool /*audio*/) { return {}; }

}  // namespace vmedia::player
