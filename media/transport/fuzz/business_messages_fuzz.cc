// Command answers and notifications are outside bytes that reach a running
// business: whatever their text, order or session id, the business must
// answer only what it asked, finish or keep sessions without crashing, and
// never hand a client a record it could not have made.
//
// Input: lines; each line's first byte picks the device session id the
// framing attaches (a few of them, -1 among them), the rest is the text.
// Each input runs twice: on a business that started the session itself,
// and on the P2P business of a relay-to-P2P move, whose session is the copy
// of a relay session (the move may end between lines).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "media/transport/net_device_business.h"
#include "media/transport/stream_request_fields.h"
#include "media/transport/tests/transport_doubles.h"
#include "tests/support/fake_pipe_manager.h"

namespace {

using namespace vmedia::transport;

void runOne(const std::string& input, bool moving) {
  zeltest::FakePipeManager pipes;
  auto framing = std::make_shared<test::FramingLog>();
  auto param = test::makeParam("devF", kSessionPlayback, "1.5", moving ? 1 : 2, {1, 2});
  fields::clientId(*param.args) = "3";
  auto business = std::make_shared<NetDeviceBusiness>(&pipes, param, 0, test::recordingFraming(framing));
  auto relay = std::make_shared<NetDeviceBusiness>(&pipes, param, 1, test::recordingFraming(framing));
  auto buffer = std::make_shared<vutil::container::SystemBuffer>();
  buffer->Allocate(4096);
  auto linker = std::make_shared<SessionLinker>();
  linker->id = nextLinkerId();
  linker->dataBuffer = buffer;
  if (moving) {
    if (relay->StartSession(param, linker, -1, nullptr, 0) != 0) return;
    if (business->AdoptP2PPipe(test::builtPipeWithRings(2, 1024), 0) != 0) return;
    if (business->StartSession(param, linker, -1, relay->SessionAt(0), 1) != 0) return;
  } else {
    if (business->StartSession(param, linker, -1, nullptr, 0) != 0) return;
    pipes.FireResult(business->pipeId(), test::builtPipeWithRings(2, 1024));
    pipes.Flush();
    business->Step();
  }

  static const int32_t kIds[] = {-1, 5, 17, 2147483647};
  size_t at = 0;
  int line = 0;
  while (at < input.size() && line < 64) {
    size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    if (end > at) {
      const int32_t id = kIds[static_cast<uint8_t>(input[at]) % 4];
      business->OnCommandData(id, input.substr(at + 1, end - at - 1));
      // The controls a client may send between messages.
      switch (line % 5) {
        case 1:
          business->Pause(0, linker->id);
          break;
        case 2:
          business->Resume(0, linker->id);
          break;
        case 3: {
          PlayOptions seek;
          seek.startTime = 1000;
          business->ChangePlayOption(0, linker->id, seek);
          break;
        }
        case 4:
          business->ChangeResolution(0, linker->id, line % 3);
          break;
        default:
          if (moving && line % 10 == 5) business->OnEnoughData();
          break;
      }
      const uint8_t bytes[3] = {1, 2, 3};
      business->OnSessionData(id, bytes, 3, 0);
      if (business->Step() < 0) break;
    }
    at = end + 1;
    ++line;
  }
  business->StopSession(0, linker->id, 0);
  business->Step();
  relay->StopSession(0, linker->id, 0);
  relay->Step();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  runOne(input, false);
  runOne(input, true);
  return 0;
}
