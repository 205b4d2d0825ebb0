#include "media/transport/net_device_data_handler.h"

#include <cstring>

namespace vmedia::transport {

int NetDeviceDataHandler::StatusListener::OnCommandData(int32_t, const std::string&) { return 0; }
vutil::Result<int32_t> NetDeviceDataHandler::StatusListener::OnSessionData(int32_t, const uint8_t*, int32_t, int32_t) {
  return vutil::Result<int32_t>::Error(-1);
}
int NetDeviceDataHandler::StatusListener::OnSessionParserData(int32_t, NetDeviceDataParser&) { return -1; }
int NetDeviceDataHandler::StatusListener::SendToSession(int32_t, const uint8_t*, int32_t, bool) { return -1; }
void NetDeviceDataHandler::StatusListener::OnDataSequence(int32_t, int64_t) {}
void NetDeviceDataHandler::StatusListener::OnDataWindowSize(int32_t, int32_t) {}
void NetDeviceDataHandler::StatusListener::OnError(int32_t, int32_t) {}
void NetDeviceDataHandler::StatusListener::OnAllFinished() {}
void NetDeviceDataHandler::StatusListener::OnEnoughData() {}
void NetDeviceDataHandler::StatusListener::OnHandshakeDone() {}
void NetDeviceDataHandler::StatusListener::OnContentType(int32_t, const std::string&) {}
void NetDeviceDataHandler::StatusListener::GetStreamCredentials(std::string&, std::string&, std::string&) {}
void NetDeviceDataHandler::StatusListener::GetClientIdentity(std::string&, std::string&) {}
int32_t NetDeviceDataHandler::StatusListener::SessionIdByInterleaved(int32_t) { return -1; }
void NetDeviceDataHandler::SetBoundary(const std::string&) {}

void writeWhole(vutil::container::SystemBuffer& send, std::initializer_list<std::string_view> pieces) {
  size_t total = 0;
  for (const auto piece : pieces) total += piece.size();
  if (send.ContiguousFreeSpace() >= static_cast<int>(total)) {
    uint8_t* at = send.WritePointer();
    for (const auto piece : pieces) {
      if (piece.empty()) continue;
      std::memcpy(at, piece.data(), piece.size());
      at += piece.size();
    }
    send.CommitWrite(static_cast<int>(total));
    return;
  }
  // Across the end of the ring the pipe thread sends two runs anyway; the
  // pieces go in as they are rather than through a joined copy.
  for (const auto piece : pieces) {
    if (!piece.empty()) send.Write(piece.data(), static_cast<int>(piece.size()));
  }
}

}  // namespace vmedia::transport
