#include "business/media/finish_reasons.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "foundation/result_codes.h"

namespace vbusiness::media {
namespace {

constexpr int32_t kDefaultReason = 2;
constexpr int32_t kDeviceReason = 14;

struct Row {
  int32_t code;
  int32_t reason;
};

// Codes named by this library appear by name; the others are the cloud
// platform's and the device's own codes, or library codes no layer here
// produces any more, which a caller may still meet through older peers.
constexpr Row kTable[] = {
    {vutil::kErrDeviceResponseTimeout, 0},
    {vutil::kErrMovedToRelay, 0},
    {vutil::kErrStreamAuthFailed, 1},
    {vutil::kErrDevicePasswordChanged, 1},
    {vutil::kErrStreamUnauthorized, 1},
    {vutil::kErrStreamTooManyRequests, 5},
    {vutil::kErrStreamUnavailable, 6},
    {-52405, 8},
    {-52407, 8},
    {-71101, 8},
    {-71102, 8},
    {-71103, 8},
    {-80732, 8},
    {vutil::kErrStreamRefused1, 8},
    {vutil::kErrStreamRefused2, 9},
    {-52409, 10},
    {vutil::kErrStreamRefused3, 10},
    {-52211, 11},
    {-82423, 11},
    {vutil::kErrStreamRefused6, 11},
    {0, 12},
    {-40106, 13},
    {-64101, 13},
    {-71105, 13},
    {-71114, 13},
    {-600810, 13},
    {-20571, 14},
    {-20573, 14},
    {-52413, 14},
    {-68855, 14},
    {-80327, 14},
    {vutil::kErrStreamRefused5, 14},
    {-20506, 15},
    {-20507, 15},
    {-600719, 19},
    {-40404, 20},
    {-600720, 20},
    {vutil::kErrStreamRefused4, 21},
    {vutil::kErrStreamRefused7, 22},
    {-10100, 23},
    {-10101, 23},
    {-20100, 23},
    {-20103, 23},
    {-20104, 23},
    {-20105, 23},
    {-20106, 23},
    {-20107, 23},
    {-40209, 23},
    {-52001, 23},
    {-52004, 23},
    {-52005, 23},
    {-52202, 23},
    {-52203, 23},
    {-52205, 23},
    {-81638, 23},
    {-82400, 23},
    {-10200, 24},
    {-10201, 24},
    {-20000, 25},
    {-81636, 25},
    {vutil::kErrStreamServerError, 25},
    {-20001, 26},
    {-20002, 27},
    {-20003, 27},
    {-20509, 28},
    {-20651, 29},
    {-80731, 29},
    {-82402, 29},
    {-20501, 30},
    {-80301, 30},
    {-27001, 31},
    {-52210, 31},
    {-52416, 31},
    {-84903, 31},
    {vutil::kErrStreamPermissionDenied, 31},
    {-52002, 32},
    {-52003, 32},
    {-52006, 32},
    {-52007, 32},
    {-52201, 32},
    {-52204, 32},
    {-52206, 32},
    {-52207, 32},
    {-52008, 33},
    {-52208, 33},
    {-52420, 34},
    {-40401, 35},
    {-600725, 35},
    {-600901, 36},
    {-600902, 37},
    {-600903, 38},
    {-600904, 39},
    {-600905, 40},
    {-600906, 41},
    {-71104, 42},
    {-600907, 43},
    {-600908, 44},
    {-600909, 45},
    {-600910, 46},
    {-600911, 47},
    {-600912, 48},
    {-600913, 49},
    {vutil::kErrStreamCipher, 50},
    {-600722, 50},
    {-27006, 51},
    {-40111, 52},
    {-52421, 53},
    {-52422, 54},
    {vutil::kErrStreamStatus432, 55},
    {-81128, 56},
    {vutil::kErrPlaybackRefused, 56},
    {vutil::kErrRelayLifetimeExpired, 57},
    {vutil::kErrChannelBusy, 58},
    {vutil::kErrMediaEncryptChanged, 59},
    {-81123, 60},
    {-71110, 61},
    {vutil::kErrPausedPlaybackBroken, 62},
    {-80702, 63},
    {-80703, 63},
    {-80704, 63},
    {-81504, 65},
    {-80420, 66},
    {-80707, 67},
    {-82401, 68},
    {-80705, 69},
    {-82427, 70},
    {-80391, 73},
    {-80379, 74},
    {-80730, 75},
    {vutil::kErrStreamTimeExpired, 76},
    {-69601, 77},
    {-69603, 78},
    {-80406, 79},
};

// The table sorted by code, so that a lookup is a binary search.
constexpr auto kRows = [] {
  std::array<Row, std::size(kTable)> rows{};
  std::copy(std::begin(kTable), std::end(kTable), rows.begin());
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.code < b.code; });
  return rows;
}();

static_assert(std::adjacent_find(kRows.begin(), kRows.end(),
                                 [](const Row& a, const Row& b) { return a.code == b.code; }) == kRows.end(),
              "a code appears twice in the finish-reason table");

// The rows whose reason is the device's when the provider vouches for it.
bool deviceDependent(int32_t code) {
  return code == vutil::kErrDeviceResponseTimeout || code == vutil::kErrMovedToRelay || code == -20002 ||
         code == -20003;
}

}  // namespace

int32_t sdkErrorToPlayerReason(int32_t code, bool deviceFlag) {
  const auto* row =
      std::lower_bound(std::begin(kRows), std::end(kRows), code, [](const Row& r, int32_t c) { return r.code < c; });
  if (row == std::end(kRows) || row->code != code) return deviceFlag ? kDeviceReason : kDefaultReason;
  if (deviceFlag && deviceDependent(code)) return kDeviceReason;
  return row->reason;
}

}  // namespace vbusiness::media
