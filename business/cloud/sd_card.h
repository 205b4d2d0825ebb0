// The local storage of a camera channel: its SD cards with their space,
// recording span and state, formatting a card, and the loop-recording
// switch (whether the oldest recordings are overwritten when a card fills).
//
// Every builder posts one request on the road of cloud_request.h and returns
// the gateway's request id; its completion runs later on the gateway thread
// with the code first (see cloud_request.h for the codes and when the
// defaults come instead of the values read).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "business/cloud/cloud_json.h"

namespace vbusiness::bizZELDevePlat::device {

// One SD card. Only index is a number; the rest is the platform's text,
// given no unit or meaning here.
struct CardInfo {
  int32_t index = 0;
  std::string permission;
  std::string totalSpace;
  std::string freeSpace;
  std::string recordDuration;
  std::string recordStartTime;
  std::string status;
};

using SdCardCompletion = std::function<void(int32_t code, const std::vector<CardInfo>& cards)>;
using RecordLoopCompletion = std::function<void(int32_t code, bool ifLoop)>;
using StorageCodeCompletion = std::function<void(int32_t code)>;

// "qrCode" and "mac" are sent only when not empty, "channelId" always.
int32_t getDeviceSdCardInfo(const std::string& qrCode, const std::string& mac, int32_t channelId,
                            SdCardCompletion completion);
int32_t formatDeviceSdCard(const std::string& qrCode, const std::string& mac, int32_t channelId, int32_t cardIndex,
                           StorageCodeCompletion completion);
int32_t getDeviceRecordLoopInfo(const std::string& qrCode, const std::string& mac, int32_t channelId,
                                RecordLoopCompletion completion);
int32_t modifyDeviceRecordLoopInfo(const std::string& qrCode, const std::string& mac, int32_t channelId, bool ifLoop,
                                   StorageCodeCompletion completion);

// The readers of whole answer bodies, exposed so that they can be driven
// directly. "result"."cardInfoList" and "result"."ifLoop" (a strict JSON
// boolean).
void readCardInfo(const Json& value, CardInfo& card);
void readSdCardAnswer(const Json& body, std::vector<CardInfo>& cards);
void readRecordLoopAnswer(const Json& body, bool& ifLoop);

}  // namespace vbusiness::bizZELDevePlat::device
