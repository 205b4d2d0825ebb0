#include "net/statistics/upload_body.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "foundation/safe_json.h"
#include "foundation/text_util.h"

namespace vnet::statistics {

namespace {

using nlohmann::json;

std::string dottedIpv4(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFFu, (address >> 16) & 0xFFu,
                (address >> 8) & 0xFFu, address & 0xFFu);
  return text;
}

// A one-element array whose element is the whole series.
json nestedSeries(const std::vector<int32_t>& series) { return json::array({json(series)}); }

void addPunch(const EventPunch& e, int64_t start, json& out) {
  out["impVersion"] = e.impVersion;
  out["devImpVersion"] = e.devImpVersion;
  out["sessionID"] = e.sessionId;
  out["startTime"] = relativeMs(e.startTime, start);
  out["readyTime"] = relativeMs(e.readyTime, start);
  out["punchStartTime"] = relativeMs(e.punchStartTime, start);
  out["punchStopTime"] = relativeMs(e.punchStopTime, start);
  out["stunQuery"] = relativeMs(e.stunQueryTime, start);
  out["stunResp"] = relativeMs(e.stunResponseTime, start);
  out["synRecv"] = relativeMs(e.synReceivedTime, start);
  out["ackRecv"] = relativeMs(e.ackReceivedTime, start);
  out["endTime"] = relativeMs(e.endTime, start);
  out["role"] = e.role;
  out["tryCount"] = e.tryCount;
  out["appPunchPacketNum"] = e.appPunchPackets;
  out["devPunchPacketNum"] = e.devPunchPackets;
  out["appNATType"] = e.appNatType;
  out["devNATType"] = e.devNatType;
  out["ackSrcPort"] = e.ackSourcePort;
  out["retryPunch"] = e.retryPunch;
  out["stage"] = e.stage;
  out["errorCode"] = e.errorCode;
  out["punchSupport"] = e.punchSupported;
  out["punchSuccess"] = e.punchSucceeded;
  out["stunServerIP"] = dottedIpv4(e.stunServerIp);
  out["ackSrcIP"] = dottedIpv4(e.ackSourceIp);
}

void addP2P(const EventP2P& e, const Activity& activity, json& out) {
  const int64_t start = activity.startTime;
  const bool preview = activity.activityType == "preview";
  out["sessionID"] = e.sessionId;
  out["streamStartTime"] = relativeMs(e.streamStartTime, start);
  out["endTime"] = relativeMs(e.endTime, start);
  out["stopReason"] = e.stopReason;
  out["bytesReceived"] = std::to_string(e.bytesReceived);
  if (e.series && !e.series->packetsReceived.empty()) out["pktRecv"] = nestedSeries(e.series->packetsReceived);
  if (e.series && !e.series->packetsLost.empty()) out["pktRecvLoss"] = nestedSeries(e.series->packetsLost);
  if (preview) {
    out["lowFPSRate"] = formatLowFpsRate(e.lowFpsRate);
    if (e.series && !e.series->framesPerSecond.empty()) out["fps"] = nestedSeries(e.series->framesPerSecond);
  }
}

void addRelay(const EventRelay& e, const Activity& activity, json& out) {
  const int64_t start = activity.startTime;
  out["impVersion"] = e.impVersion;
  out["startTime"] = relativeMs(e.startTime, start);
  out["streamStartTime"] = relativeMs(e.streamStartTime, start);
  out["endTime"] = relativeMs(e.endTime, start);
  out["bytesReceived"] = std::to_string(e.bytesReceived);
  out["stopReason"] = e.stopReason;
  if (activity.activityType == "preview") out["lowFPSRate"] = formatLowFpsRate(e.lowFpsRate);
}

json eventJson(const Event& event, const Activity& activity) {
  json out = json::object();
  out["type"] = event.type;
  out["version"] = event.version;
  const int64_t start = activity.startTime;
  const std::string& type = event.type;
  if (type == "firstPlayTime") {
    if (auto* e = dynamic_cast<const EventFirstPlayTime*>(&event)) {
      out["firstPlayTime"] = relativeMs(e->firstPlayTime, start);
    }
  } else if (type == "finish") {
    if (auto* e = dynamic_cast<const EventFinish*>(&event)) {
      out["reason"] = e->reason;
      out["duration"] = relativeMs(e->finishTime, start);
      out["bytesReceived"] = std::to_string(e->bytesReceived);
    }
  } else if (type == "punch") {
    if (auto* e = dynamic_cast<const EventPunch*>(&event)) addPunch(*e, start, out);
  } else if (type == "p2p") {
    if (auto* e = dynamic_cast<const EventP2P*>(&event)) addP2P(*e, activity, out);
  } else if (type == "relay") {
    if (auto* e = dynamic_cast<const EventRelay*>(&event)) addRelay(*e, activity, out);
  } else if (type == "r2p" || type == "p2r") {
    if (auto* e = dynamic_cast<const EventP2PSwitch*>(&event)) {
      out["startTime"] = relativeMs(e->startTime, start);
      out["endTime"] = relativeMs(e->endTime, start);
      out["count"] = e->count;
      out["errorCode"] = e->stopReason;
    }
  }
  return out;
}

}  // namespace

int32_t relativeMs(int64_t t, int64_t start) {
  if (t < start) return 0;
  // Unsigned arithmetic: the difference of two extreme times must not overflow.
  const uint64_t difference = static_cast<uint64_t>(t) - static_cast<uint64_t>(start);
  return static_cast<int32_t>(static_cast<uint32_t>(difference));
}

std::string formatLowFpsRate(double share) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", share);
  return vutil::trimTrailingZeros(text);
}

std::string buildUploadBody(const UploadClientInfo& client, const Activity& activity) {
  json clientInfo = json::object();
  clientInfo["appID"] = client.appId;
  json activityInfo = json::object();
  activityInfo["activityID"] = std::to_string(activity.activityId);
  if (activity.firstUpload) {
    clientInfo["model"] = client.model;
    clientInfo["systemVersion"] = client.systemVersion;
    clientInfo["buildNumber"] = client.buildNumber;
    clientInfo["appCategory"] = client.appCategory;
    activityInfo["userType"] = activity.userType;
    activityInfo["activityType"] = activity.activityType;
    activityInfo["networkType"] = client.networkType + (activity.device.local ? " local" : "");
    json device = json::object();
    device["devID"] = activity.device.deviceId;
    device["firmwareVersion"] = activity.device.firmwareVersion;
    device["devModel"] = activity.device.deviceModel;
    activityInfo["devices"] = json::array({device});
  }
  json events = json::array();
  for (const auto& event : activity.pendingEvents) {
    if (event) events.push_back(eventJson(*event, activity));
  }
  activityInfo["events"] = std::move(events);
  json data = json::object();
  data["clientInfo"] = std::move(clientInfo);
  data["activityInfo"] = std::move(activityInfo);
  json root = json::object();
  root["version"] = "1.3";
  root["clientType"] = "app";
  root["data"] = std::move(data);
  return vutil::SafeJson::dumpReplacing(root);
}

}  // namespace vnet::statistics
