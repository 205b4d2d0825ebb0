// The NVR operations of the cloud API: letting an NVR search its network
// for IP cameras, fetching the ones it found and has not added, adding
// chosen ones with their logins, and reading or unbinding one of its
// channels. Each call makes one request: the search is polled by the caller,
// who fetches again until the platform's "finished" flag is true.
//
// The activation password and the cameras' login passwords go into the add
// request's body only: no log line carries them and nothing here keeps them
// once the builder has returned.
//
// Every builder posts one request on the road of cloud_request.h and returns
// the gateway's request id; its completion runs later on the gateway thread
// with the code first (see cloud_request.h for the codes and when the
// defaults come instead of the values read). Every body carries "qrCode" and
// "mac" only when not empty.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "business/cloud/cloud_json.h"

namespace vbusiness::bizZELDevePlat::device {

// A camera the NVR found and has not added. Its name arrives percent-encoded
// and is delivered decoded; the other values are handed on as received.
struct NotAddedIpcInfo {
  std::string uuid;
  std::string name;
  std::string ip;
  std::string port;  // a JSON number arrives as its decimal text
  std::string connectProtocol;
  int32_t activateStatus = 0;

  friend bool operator==(const NotAddedIpcInfo&, const NotAddedIpcInfo&) = default;
};

// A camera to add: a found camera's values (its name is not sent) and the
// login to use on it.
struct AddIpcInfo {
  std::string uuid;
  std::string name;
  std::string ip;
  std::string port;
  std::string connectProtocol;
  int32_t activateStatus = 0;
  std::string username;
  std::string password;
};

// A camera the platform reports as not added.
struct AddIpcResult {
  std::string uuid;
  int32_t errorCode = 0;
  std::string message;

  friend bool operator==(const AddIpcResult&, const AddIpcResult&) = default;
};

using NvrCodeCompletion = std::function<void(int32_t code)>;
using NotAddedIpcCompletion =
    std::function<void(int32_t code, bool finished, const std::vector<NotAddedIpcInfo>& ipcs)>;
using AddIpcCompletion = std::function<void(int32_t code, const std::vector<AddIpcResult>& failed)>;
using ChannelQrCodeCompletion = std::function<void(int32_t code, const std::string& qrCode)>;

int32_t discoverIpcByNvr(const std::string& qrCode, const std::string& mac, NvrCodeCompletion completion);
int32_t getNotAddedIpcInfoByNvr(const std::string& qrCode, const std::string& mac, NotAddedIpcCompletion completion);
// An empty activatePassword, username or password is left out; an empty
// list still posts, with "list":[].
int32_t addIpcListToNvr(const std::string& qrCode, const std::string& mac, const std::string& activatePassword,
                        const std::vector<AddIpcInfo>& ipcs, AddIpcCompletion completion);
// Both send "channelId" always, 0 and negative numbers included.
int32_t getNvrChannelQrCode(const std::string& qrCode, const std::string& mac, int32_t channelId,
                            ChannelQrCodeCompletion completion);
int32_t unbindNvrChannel(const std::string& qrCode, const std::string& mac, int32_t channelId,
                         NvrCodeCompletion completion);

// Envelopes of whole answers; error_code is read for completeness, the
// response check has judged it already.
struct NotAddedIpcListWire {
  bool finished = false;
  std::vector<NotAddedIpcInfo> list;  // names still encoded
};
struct NotAddedIpcAnswerWire {
  NotAddedIpcListWire result;
  int32_t error_code = 0;
};
struct AddIpcAnswerWire {
  std::vector<AddIpcResult> failList;  // top level, beside "error_code"
  int32_t error_code = 0;
};
struct ChannelQrCodeAnswerWire {
  std::string qrCode;  // "result"."qrCode"
  int32_t error_code = 0;
};

void readNotAddedIpcInfo(const Json& value, NotAddedIpcInfo& info);
void readAddIpcResult(const Json& value, AddIpcResult& result);
void readNotAddedIpcAnswer(const Json& body, NotAddedIpcAnswerWire& wire);
void readAddIpcAnswer(const Json& body, AddIpcAnswerWire& wire);
void readChannelQrCodeAnswer(const Json& body, ChannelQrCodeAnswerWire& wire);

// The delivered list: each camera in answer order, its name percent-decoded
// once.
std::vector<NotAddedIpcInfo> decodeNotAddedIpcs(const std::vector<NotAddedIpcInfo>& wire);

}  // namespace vbusiness::bizZELDevePlat::device
