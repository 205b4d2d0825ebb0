/*
 * Moves a plain byte stream between ring buffers and a listener with no framing added: the send
 * calls copy into the send ring, and ProcessRecv hands the front of the receive ring to one
 * session until the ring is empty or the consumer stalls. Both rings are shared with the owner,
 * which must set them first. The free functions pack a status record or an end mark into null
 * transport stream packets; status blocks go to the listener, not into the send ring.
 */
#include "media/transport/http_handler.h"

#include <algorithm>
#include <cstring>

namespace vmedia::transport {
namespace {

constexpr int kPacketSize = 188;
constexpr uint8_t kNullPacketHeader[4] = {0x47, 0x1F, 0xFF, 0x10};
// One more than the threshold, so the test with < releases only above kEnoughDataBytes, the same
// edge as in MultipartHandler::TakeEnoughData.
constexpr int kEnoughDataHoldBack = NetDeviceDataHandler::kEnoughDataBytes + 1;

}  // namespace

// put refuses from offset 188 on, so the second packet keeps nothing but its header and stuffing.
// The type takes 1 of the 184 payload bytes and a kind 0 entry 6: 30 such entries use 181, and a
// 31st makes the result false. Use the block only on true.
bool buildStatusBlock(const StatusRecord& record, uint8_t (&block)[kStatusBlockSize]) {
  std::memset(block, 0xFF, sizeof block);
  std::memcpy(block, kNullPacketHeader, 4);
  std::memcpy(block + kPacketSize, kNullPacketHeader, 4);
  int at = 4;
  auto put = [&](uint8_t byte) {
    if (at >= kPacketSize) return false;
    block[at++] = byte;
    return true;
  };
  bool fits = put(record.type);
  for (const StatusEntry& entry : record.entries) {
    if (!fits) break;
    fits = put(entry.kind()) && put(entry.bytes[1]);
    // The kind sets the entry's size: 6 bytes for 0, with the value's high byte first, 5 for 1, 4
    // for 2, otherwise 2.
    if (entry.kind() == 0) {
      const uint32_t v = entry.value();
      fits = fits && put(static_cast<uint8_t>(v >> 24)) && put(static_cast<uint8_t>(v >> 16)) &&
             put(static_cast<uint8_t>(v >> 8)) && put(static_cast<uint8_t>(v));
    } else if (entry.kind() == 1) {
      fits = fits && put(entry.bytes[4]) && put(entry.bytes[5]) && put(entry.bytes[6]);
    } else if (entry.kind() == 2) {
      fits = fits && put(entry.bytes[4]) && put(entry.bytes[5]);
    }
  }
  return fits;
}

void buildPartEndMarker(uint8_t (&packet)[kPartEndMarkerSize]) {
  std::memset(packet, 0xFF, sizeof packet);
  std::memcpy(packet, kNullPacketHeader, 4);
}

int sendStatusBlock(NetDeviceDataHandler::StatusListener& listener, int32_t sessionId, const StatusRecord& record,
                    bool flag) {
  uint8_t block[kStatusBlockSize];
  if (!buildStatusBlock(record, block)) return -1;
  listener.SendToSession(sessionId, block, kStatusBlockSize, flag);
  return 0;
}

HttpHandler::HttpHandler(StatusListener* listener) : listener_(listener) {}

void HttpHandler::SetRecvBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) { recv_ = std::move(buffer); }

void HttpHandler::SetSendBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) { send_ = std::move(buffer); }

vutil::Result<int32_t> HttpHandler::SendMedia(const PartHeader&,
                                              const std::shared_ptr<vutil::container::SystemBuffer>& source) {
  if (!source || !send_) return vutil::Result<int32_t>::Error(-1);
  // Only the unwrapped front of source is copied, so wrapped data needs another call. The source
  // is not consumed here; that is left to the caller, by the count returned.
  const int n = std::min(source->ContiguousSize(0), std::max(send_->FreeSpace(), 0));
  if (n <= 0) return vutil::Result<int32_t>::Ok(0);
  if (send_->Write(source->ReadPointer(0), n)) return vutil::Result<int32_t>::Error(-1);
  return vutil::Result<int32_t>::Ok(n);
}

vutil::Result<int32_t> HttpHandler::SendRaw(const PartHeader&, const uint8_t* bytes, int32_t length) {
  if (!send_ || (bytes == nullptr && length > 0) || length < 0) return vutil::Result<int32_t>::Error(-1);
  const int n = std::min(length, std::max(send_->FreeSpace(), 0));
  if (n > 0 && send_->Write(bytes, n)) return vutil::Result<int32_t>::Error(-1);
  return vutil::Result<int32_t>::Ok(n);
}

vutil::Result<int32_t> HttpHandler::SendCommand(const PartHeader&, const std::string& text) {
  const int n = static_cast<int>(text.size());
  if (!send_ || n > send_->FreeSpace() || send_->Write(text.data(), n)) return vutil::Result<int32_t>::Error(-1);
  return vutil::Result<int32_t>::Ok(n);
}

int HttpHandler::SendControl(int32_t sessionId, const StatusRecord& record, bool flag) {
  if (listener_ == nullptr) return -1;
  return sendStatusBlock(*listener_, sessionId, record, flag);
}

int HttpHandler::ProcessRecv() {
  for (;;) {
    if (!recv_ || listener_ == nullptr) return -2;
    if (waitForEnoughData_) {
      if (recv_->Size() < kEnoughDataHoldBack) return -2;
      // Cleared before the callback, so a new hold-back set from inside OnEnoughData stays in
      // force.
      waitForEnoughData_ = false;
      listener_->OnEnoughData();
    }
    // Bytes that wrap past the ring's end are delivered by the next round.
    const int n = recv_->ContiguousSize(0);
    if (n < 1) return 0;
    const auto taken = listener_->OnSessionData(sessionId_, recv_->ReadPointer(0), n, 1024);
    if (!taken.ok()) return -2;
    // A consumer that takes nothing is full: returning lets the owner come
    // back on its next step instead of spinning on the master thread.
    if (taken.value() <= 0) return -3;
    recv_->Consume(std::min(taken.value(), n));
  }
}

}  // namespace vmedia::transport
