#include "media/transport/protocol_helpers.h"

#include "foundation/result_codes.h"

namespace vmedia::transport {

namespace {

// The first three characters of version against a three-character reference,
// as a standard string comparison of that prefix.
int compareVersionPrefix(std::string_view version, std::string_view reference) {
  return version.substr(0, 3).compare(reference);
}

}  // namespace

int32_t streamVersionCode(std::string_view version) {
  if (compareVersionPrefix(version, "2.0") >= 0) return 4;
  if (compareVersionPrefix(version, "1.0") < 0) return 1;
  return 3;
}

bool versionAtLeastOne(std::string_view version) { return compareVersionPrefix(version, "1.0") >= 0; }

bool isPlayback2Version(std::string_view version) {
  return compareVersionPrefix(version, "1.1") >= 0 && compareVersionPrefix(version, "2.0") < 0;
}

int32_t contentTypeCode(std::string_view contentType) {
  static constexpr std::string_view kTypes[] = {"video/mp2t",       "audio/mp2t", "audio/alaw",
                                                "image/jpeg",       "image/avc",  "image/hevc",
                                                "text/http-header", "video/rtp",  "image/png"};
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kTypes)); ++i) {
    if (contentType == kTypes[i]) return i + 1;
  }
  return 0;
}

int32_t playTypeClass(int32_t sessionType) {
  switch (sessionType) {
    case 2:
      return 1;
    case 3:
      return 2;
    case 4:
    case 6:
    case 7:
    case 8:
      return 3;
    default:
      return 0;
  }
}

int32_t statusToError(uint32_t status, uint32_t subCode) {
  using namespace vutil;
  switch (status) {
    case 401:
      return kErrStreamUnauthorized;
    case 404:
      return kErrStreamNotFound;
    case 429:
      return kErrStreamTooManyRequests;
    case 432:
      return kErrStreamStatus432;
    case 433:
      return kErrPlaybackRefused;
    case 500:
      return kErrStreamServerError;
    case 503: {
      static constexpr int32_t kRefused[] = {kErrStreamRefused1, kErrStreamRefused2, kErrStreamRefused3,
                                             kErrStreamRefused4, kErrStreamRefused5, kErrStreamRefused6,
                                             kErrStreamRefused7};
      if (subCode >= 1 && subCode <= 7) return kRefused[subCode - 1];
      return kErrStreamUnavailable;
    }
    default:
      return kErrStreamStatusOther;
  }
}

int32_t deviceErrorToCode(int32_t deviceError) {
  using namespace vutil;
  switch (deviceError) {
    case -52418:
      return kErrStreamRefused7;
    case -52417:
    case -52410:
      return kErrStreamRefused6;
    case -52414:
      return kErrStreamRefused4;
    case -52413:
      return kErrStreamRefused5;
    case -52411:
    case -52405:
      return kErrStreamTooManyRequests;
    case -52409:
      return kErrStreamRefused3;
    case -52408:
      return kErrStreamRefused2;
    case -52407:
      return kErrStreamRefused1;
    case -52406:
      return kErrStreamServerError;
    default:
      return deviceError;
  }
}

}  // namespace vmedia::transport
