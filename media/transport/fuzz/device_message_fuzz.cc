// A received command message is outside bytes: whatever they are, the codec
// must classify them without throwing, answer only its oldest pending
// request, and hand the delegate only usable params, which every response
// and notification reader must then take without throwing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/transport/device_messages.h"
#include "media/transport/net_device_cmd_handler.h"

namespace {

using vmedia::transport::CmdRequestInfo;
using vmedia::transport::Json;

class Reader : public vmedia::transport::NetDeviceCmdHandler::Delegate {
 public:
  vutil::Result<int32_t> SendRequest(const CmdRequestInfo&, const std::string& text) override {
    return vutil::Result<int32_t>::Ok(static_cast<int32_t>(text.size()));
  }
  int OnMessage(const CmdRequestInfo& info, int32_t, const Json& params) override {
    if (params.is_null() || ((params.is_object() || params.is_array()) && params.empty())) std::abort();
    ++messages;
    if (info.kind == vmedia::transport::kCmdNotification) {
      vmedia::transport::NotificationInfo notification;
      vmedia::transport::ParseNotification(params, notification);
      return 0;
    }
    int32_t code = 0;
    int32_t id = -1;
    vmedia::transport::ParseSessionId(params, code, id);
    vmedia::transport::ParseId(params, id);
    vmedia::transport::ParsePicId(params, id);
    std::vector<vmedia::transport::AvConfig> configs;
    vmedia::transport::ParseAvConfig(params, configs);
    std::vector<vmedia::transport::InterleavedInfo> interleaved;
    vmedia::transport::ParseInterleaved(params, interleaved);
    return 1;
  }
  int messages = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Reader reader;
  vmedia::transport::NetDeviceCmdHandler codec(&reader);
  for (int i = 0; i < 3; ++i) codec.BuildStopRequest(i);  // seqs 0, 1, 2 pending
  const int result = codec.ParseMessage(7, text);
  if (result != -1 && result != 0 && result != 1) std::abort();
  if (result == 1 && reader.messages != 1) std::abort();
  if (codec.PendingCount() < 2) std::abort();  // at most the oldest was answered
  return 0;
}
