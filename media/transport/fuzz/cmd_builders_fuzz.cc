// Every command builder takes caller texts and numbers: whatever they are,
// a builder must never throw, and must either hand the delegate one compact,
// key-sorted, valid JSON text or refuse with its error code and send nothing.
//
// Input: a caller text up to the first newline, then bytes read as channel
// numbers, resolution codes, event types and option switches.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/transport/json_text.h"
#include "media/transport/net_device_cmd_handler.h"

namespace {

using vmedia::transport::CmdRequestInfo;
using vmedia::transport::Json;

class Sink : public vmedia::transport::NetDeviceCmdHandler::Delegate {
 public:
  vutil::Result<int32_t> SendRequest(const CmdRequestInfo&, const std::string& text) override {
    texts.push_back(text);
    return vutil::Result<int32_t>::Ok(static_cast<int32_t>(text.size()));
  }
  int OnMessage(const CmdRequestInfo&, int32_t, const Json&) override { return 0; }
  std::vector<std::string> texts;
};

void checkText(const std::string& text) {
  if (!vmedia::transport::isValidUtf8(text)) std::abort();
  const Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) std::abort();
  if (vutil::SafeJson::dumpReplacing(parsed) != text) std::abort();
}

// One builder call: sent exactly one valid text, or refused with `refusal`
// and sent nothing.
void check(Sink& sink, size_t before, bool ok, int32_t error, int32_t refusal) {
  if (ok) {
    if (sink.texts.size() != before + 1) std::abort();
    checkText(sink.texts.back());
  } else {
    if (error != refusal || sink.texts.size() != before) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string text = input.substr(0, newline);
  const std::string rest = newline == std::string::npos ? std::string() : input.substr(newline + 1);
  std::vector<int32_t> numbers;
  for (unsigned char c : rest) numbers.push_back(static_cast<int8_t>(c) * 977);
  const std::vector<int32_t> half(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(numbers.size() / 2));
  const uint8_t switches = rest.empty() ? 0 : static_cast<uint8_t>(rest[0]);

  Sink sink;
  vmedia::transport::NetDeviceCmdHandler codec(&sink);
  auto run = [&](auto build) {
    const size_t before = sink.texts.size();
    auto result = build();
    check(sink, before, result.ok(), result.ok() ? 0 : result.error(), -1);
  };

  run([&] { return codec.BuildConnectRequest(1, text); });
  run([&] { return codec.BuildStopRequest(2); });
  run([&] { return codec.BuildAddChannelsRequest(0, numbers); });
  run([&] { return codec.BuildRemoveChannelsRequest(0, half); });
  run([&] { return codec.BuildChangeResolutionsRequest(0, half, numbers); });
  run([&] { return codec.BuildChangeResolutionsRequest(0, numbers, numbers); });

  vmedia::transport::PlayOptions options;
  options.startTime = numbers.empty() ? 0 : static_cast<int64_t>(numbers[0]) * 1000003;
  options.endTime = numbers.size() < 2 ? 0 : static_cast<int64_t>(numbers[1]) * 1000003;
  options.timestamp = static_cast<uint64_t>(static_cast<int64_t>(options.startTime) * -7);
  options.speedNumerator = numbers.size() < 3 ? 0 : numbers[2];
  options.speedDenominator = numbers.size() < 4 ? 0 : numbers[3];
  options.eventTypesSet = (switches & 1) != 0;
  options.excludeEventTypes = (switches & 2) != 0;
  options.eventTypesAsList = (switches & 4) != 0;
  options.eventTypes = numbers;
  run([&] { return codec.BuildPlayRequest(3, options); });

  // The start requests build on SendBody with caller texts in the body and
  // the share value: refused exactly when a text is not UTF-8.
  const bool utf8 = vmedia::transport::isValidUtf8(text);
  for (const Json& share : {Json(), Json{{"id", text}}, Json{{text, numbers}}}) {
    const size_t before = sink.texts.size();
    auto result = codec.SendBody(vmedia::transport::kCmdStart, 0, "get", "photo", Json{{"path", text}}, share);
    if (result.ok() != utf8) std::abort();
    check(sink, before, result.ok(), result.ok() ? 0 : result.error(), -1);
  }

  vmedia::transport::NotificationInfo notification;
  notification.eventType = numbers.empty() ? 5 : numbers[0] % 13;
  notification.finishReason = numbers.size() < 2 ? 13 : numbers[1];
  notification.sequence = options.startTime;
  const size_t before = sink.texts.size();
  const int sent = codec.SendNotification(0, notification);
  check(sink, before, sent == 0, sent, notification.eventType == 2 || notification.eventType == 5 ? -1 : -3);

  checkText(vmedia::transport::MakeChannelConfigText(numbers, half));
  checkText(vmedia::transport::MakePlaybackStartTimeText(options.timestamp));
  return 0;
}
