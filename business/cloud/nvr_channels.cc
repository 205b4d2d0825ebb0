#include "business/cloud/nvr_channels.h"

#include <utility>

#include "business/cloud/cloud_request.h"
#include "foundation/text_util.h"

namespace vbusiness::bizZELDevePlat::device {
namespace {

constexpr char kDiscoverIpcByNvrPath[] = "/vms/open/deviceManager/v1/discoverIpcByNvr";
constexpr char kNotAddedIpcPath[] = "/vms/open/deviceManager/v1/getNotAddedIpcInfoByNvr";
constexpr char kAddIpcListToNvrPath[] = "/vms/open/deviceManager/v1/addIpcListToNvr";
constexpr char kNvrChannelQrCodePath[] = "/vms/open/deviceManager/v1/getNvrChannelQrCode";
constexpr char kUnbindNvrChannelPath[] = "/vms/open/deviceManager/v1/unbindNvrChannel";

void setText(Json& body, const char* key, const std::string& text) {
  if (!text.empty()) body[key] = text;
}

Json nvrBody(const std::string& qrCode, const std::string& mac) {
  Json body;
  setText(body, "qrCode", qrCode);
  setText(body, "mac", mac);
  return body;
}

Json ipcJson(const AddIpcInfo& ipc) {
  Json object;
  object["uuid"] = ipc.uuid;
  object["ip"] = ipc.ip;
  object["port"] = ipc.port;
  object["connectProtocol"] = ipc.connectProtocol;
  object["activateStatus"] = ipc.activateStatus;
  setText(object, "username", ipc.username);
  setText(object, "password", ipc.password);
  return object;
}

}  // namespace

void readNotAddedIpcInfo(const Json& value, NotAddedIpcInfo& info) {
  // The platform's read order: the name comes last.
  readText(value, "uuid", info.uuid);
  readText(value, "ip", info.ip);
  readText(value, "port", info.port);
  readText(value, "connectProtocol", info.connectProtocol);
  readNum(value, "activateStatus", info.activateStatus);
  readText(value, "name", info.name);
}

void readAddIpcResult(const Json& value, AddIpcResult& result) {
  readText(value, "uuid", result.uuid);
  readNum(value, "error_code", result.errorCode);
  readText(value, "message", result.message);
}

void readNotAddedIpcAnswer(const Json& body, NotAddedIpcAnswerWire& wire) {
  readNested(body, "result", [&wire](const Json& result) {
    readBool(result, "finished", wire.result.finished);
    readList(result, "list", wire.result.list, readNotAddedIpcInfo);
  });
  readNum(body, kErrorCodeKey, wire.error_code);
}

void readAddIpcAnswer(const Json& body, AddIpcAnswerWire& wire) {
  readList(body, "failList", wire.failList, readAddIpcResult);
  readNum(body, kErrorCodeKey, wire.error_code);
}

void readChannelQrCodeAnswer(const Json& body, ChannelQrCodeAnswerWire& wire) {
  readNested(body, "result", [&wire](const Json& result) { readText(result, "qrCode", wire.qrCode); });
  readNum(body, kErrorCodeKey, wire.error_code);
}

std::vector<NotAddedIpcInfo> decodeNotAddedIpcs(const std::vector<NotAddedIpcInfo>& wire) {
  std::vector<NotAddedIpcInfo> ipcs = wire;
  for (NotAddedIpcInfo& ipc : ipcs) ipc.name = vutil::urlDecode(ipc.name);
  return ipcs;
}

int32_t discoverIpcByNvr(const std::string& qrCode, const std::string& mac, NvrCodeCompletion completion) {
  return postCodeOnly(kDeviceTag, kDiscoverIpcByNvrPath, nvrBody(qrCode, mac), std::move(completion));
}

int32_t getNotAddedIpcInfoByNvr(const std::string& qrCode, const std::string& mac, NotAddedIpcCompletion completion) {
  return postReading(
      kDeviceTag, kNotAddedIpcPath, nvrBody(qrCode, mac), readNotAddedIpcAnswer,
      [](const NotAddedIpcAnswerWire& wire) {
        return std::make_tuple(wire.result.finished, decodeNotAddedIpcs(wire.result.list));
      },
      std::move(completion));
}

int32_t addIpcListToNvr(const std::string& qrCode, const std::string& mac, const std::string& activatePassword,
                        const std::vector<AddIpcInfo>& ipcs, AddIpcCompletion completion) {
  Json body = nvrBody(qrCode, mac);
  setText(body, "activatePassword", activatePassword);
  Json list = Json::array();
  for (const AddIpcInfo& ipc : ipcs) list.push_back(ipcJson(ipc));
  body["list"] = std::move(list);
  return postReading(
      kDeviceTag, kAddIpcListToNvrPath, body, readAddIpcAnswer,
      [](const AddIpcAnswerWire& wire) { return std::tie(wire.failList); }, std::move(completion));
}

int32_t getNvrChannelQrCode(const std::string& qrCode, const std::string& mac, int32_t channelId,
                            ChannelQrCodeCompletion completion) {
  Json body = nvrBody(qrCode, mac);
  body["channelId"] = channelId;
  return postReading(
      kDeviceTag, kNvrChannelQrCodePath, body, readChannelQrCodeAnswer,
      [](const ChannelQrCodeAnswerWire& wire) { return std::tie(wire.qrCode); }, std::move(completion));
}

int32_t unbindNvrChannel(const std::string& qrCode, const std::string& mac, int32_t channelId,
                         NvrCodeCompletion completion) {
  Json body = nvrBody(qrCode, mac);
  body["channelId"] = channelId;
  return postCodeOnly(kDeviceTag, kUnbindNvrChannelPath, body, std::move(completion));
}

}  // namespace vbusiness::bizZELDevePlat::device
