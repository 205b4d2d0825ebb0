/*
 * ZELCloudSDK: the C interface of the cloud video-surveillance client kit.
 *
 * A program creates an instance, gives it its access-key pair and then calls
 * the cloud operations. Every cloud operation is asynchronous:
 *
 *   - it takes the instance first and a ZELSDKCallback, by value, second;
 *     the pair is copied, so the caller's variable may go at once;
 *   - it copies every string and array argument before it returns, so the
 *     caller may reuse its buffers at once; a null string counts as "";
 *   - it returns the positive identifier of the request it posted. A
 *     negative value (-1) means that nothing was posted and the callback
 *     will never be called: a null callback function, a null instance where
 *     the operation reads it, or a failure to allocate the request;
 *   - later it calls callback.function(callback.userData, &response) exactly
 *     once, on the library's "ServiceGateway" thread. Every cloud callback
 *     runs on that one thread, one after another: a callback that blocks
 *     holds up every other request.
 *
 * Result codes: 0 is success. Any other code is a failure, and then
 * response->data is NULL. Codes may be negative (the library's own -6xxxxx
 * codes, -1, the platform's codes such as -10100 or -20571) or positive
 * (codes of the platform and of the answer reader, such as 302 for a value
 * of the wrong type); treat every non-zero code as a failure. On success
 * data points at the operation's result record (NULL for operations without
 * one). The response and everything it reaches belong to the library and
 * live only until the callback returns: copy what you need.
 *
 * Records are plain C structures with natural alignment. Strings are fixed
 * NUL-terminated char arrays: a longer text is cut to the array size less
 * one, at a UTF-8 character boundary. Flags are one byte (0 or 1). Every
 * delivered record is zero-filled before it is filled. Lists are
 * ZELSDKList records; an empty result is a list with count 0 and items
 * NULL, never a NULL data pointer.
 *
 * The header compiles as C99 and as C++.
 */
#ifndef ZELCLOUDSDK_H
#define ZELCLOUDSDK_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(ZELSDK_BUILDING_LIBRARY) && defined(__GNUC__)
#define ZELSDK_API __attribute__((visibility("default")))
#else
#define ZELSDK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Instance, callback and response ---------------------------------- */

/* The opaque instance handle. */
typedef struct ZELSDKInstance ZELSDKInstance;

typedef struct ZELSDKResponse {
  int32_t code; /* 0 success; any other value a failure */
  void* data;   /* the result on success, else NULL */
} ZELSDKResponse;

typedef void (*ZELSDKCallbackFunction)(void* userData, ZELSDKResponse* response);

typedef struct ZELSDKCallback {
  ZELSDKCallbackFunction function; /* must not be NULL */
  void* userData;                  /* handed back unchanged */
} ZELSDKCallback;

typedef struct ZELSDKList {
  int32_t count;
  void* items; /* count records back to back; NULL when count is 0 */
} ZELSDKList;

/*
 * Creates an instance. The first creation starts the library's threads; a
 * later one replaces the client description used by the shared services
 * with its own. NULL only when memory is exhausted.
 */
ZELSDK_API ZELSDKInstance* ZELSDKCreateInstance(void);
/* Destroys an instance; 0. NULL is ignored. Requests still in flight
 * complete normally. The last destroy stops the network layer, which the
 * next creation starts again. */
ZELSDK_API int32_t ZELSDKDestroyInstance(ZELSDKInstance* instance);
/* Hands the access-key pair to the cloud service: 0 when posted, -1 when
 * either key is empty or NULL (nothing is posted; earlier keys stay).
 * Whether the keys are accepted shows in the codes of later requests. */
ZELSDK_API int32_t ZELSDKSetAKSK(ZELSDKInstance* instance, const char* accessKey, const char* secretKey);

/* ---- Regions ---------------------------------------------------------- */

typedef struct ZELSDKRegionDevNum {
  char mapKey[128];
  int32_t totalDevNum;
  int32_t totalDevOnlineNum;
} ZELSDKRegionDevNum;

typedef struct ZELSDKRegion {
  char regionId[257];
  char regionName[128];
  int32_t order;
  int32_t regionLevel;
  char parentId[257];
  bool hasChildren;
  int32_t regionType;
  int32_t totalDevNum;
  int32_t totalDevOnlineNum;
  ZELSDKRegionDevNum* devNumMap; /* NULL when the region has none */
  int32_t devNumCount;
} ZELSDKRegion;

typedef struct ZELSDKRegionAncestor {
  char regionId[257];
  ZELSDKList* ancestors; /* items are ZELSDKRegion, in the answer's order */
} ZELSDKRegionAncestor;

/* data: one ZELSDKRegion (regionName and parentId as given; "order" is sent
 * only when order > 0). */
ZELSDK_API int32_t ZELSDKAddRegion(ZELSDKInstance* instance, ZELSDKCallback callback, const char* regionName,
                                   int order, const char* parentId);
/* data: NULL. */
ZELSDK_API int32_t ZELSDKEditRegion(ZELSDKInstance* instance, ZELSDKCallback callback, const char* regionName,
                                    const char* regionId);
ZELSDK_API int32_t ZELSDKDeleteRegion(ZELSDKInstance* instance, ZELSDKCallback callback, const char* regionId);
ZELSDK_API int32_t ZELSDKDeleteAllRegion(ZELSDKInstance* instance, ZELSDKCallback callback);
ZELSDK_API int32_t ZELSDKSwitchRegionOrder(ZELSDKInstance* instance, ZELSDKCallback callback,
                                           const char* firstRegion, const char* secondRegion);
/* data: one ZELSDKRegionAncestor for regionId. */
ZELSDK_API int32_t ZELSDKGetRegionAncestor(ZELSDKInstance* instance, ZELSDKCallback callback, const char* regionId);
/* data: ZELSDKList of ZELSDKRegionAncestor, one per region the answer
 * names. count 0 or less sends an empty list. */
ZELSDK_API int32_t ZELSDKBatchGetRegionAncestor(ZELSDKInstance* instance, ZELSDKCallback callback,
                                                const char** regionIds, int count);
/* data: ZELSDKList of ZELSDKRegion, one page. */
ZELSDK_API int32_t ZELSDKGetPagedRootRegions(ZELSDKInstance* instance, ZELSDKCallback callback, int start, int limit,
                                             int needDevNum);
ZELSDK_API int32_t ZELSDKGetPagedRegionChildren(ZELSDKInstance* instance, ZELSDKCallback callback,
                                                const char* regionId, int start, int limit, int needDevNum);
ZELSDK_API int32_t ZELSDKGetRegionByNameLike(ZELSDKInstance* instance, ZELSDKCallback callback,
                                             const char* regionNameLike, int start, int limit, int needDevNum);

/* ---- Channels --------------------------------------------------------- */

typedef struct ZELSDKVideoDeviceID {
  char qrCode[257];
  char mac[33];
  int32_t channelId;
} ZELSDKVideoDeviceID;

typedef struct ZELSDKVideoDeviceFailInfo {
  char qrCode[257];
  char mac[33];
  int32_t channelId;
  int32_t errorCode;
} ZELSDKVideoDeviceFailInfo;

/* ---- Media search and stream address ---------------------------------- */

typedef struct ZELSDKPlaybackEvent {
  int64_t startTime;
  int64_t endTime;
  int32_t videoType;
  int32_t sourceType;
  char sourceName[128];
  char sourceId[257];
} ZELSDKPlaybackEvent;

/* One recording day as the platform writes it, cut to 7 characters. */
typedef char ZELSDKVideoDate[8];

typedef struct ZELSDKDeviceVideoInfo {
  char qrCode[257];
  char mac[33];
  int32_t channelId;
  ZELSDKVideoDate* dates; /* NULL when dateCount is 0 */
  int32_t dateCount;
} ZELSDKDeviceVideoInfo;

typedef struct ZELSDKSearchYearResult {
  int32_t count;
  ZELSDKDeviceVideoInfo* items; /* NULL when count is 0 */
  int32_t failCount;
  ZELSDKVideoDeviceFailInfo* failItems; /* NULL when failCount is 0 */
} ZELSDKSearchYearResult;

/* data: one ZELSDKSearchYearResult. count 0 or less sends an empty list. */
ZELSDK_API int32_t ZELSDKSearchYear(ZELSDKInstance* instance, ZELSDKCallback callback,
                                    const ZELSDKVideoDeviceID* devices, int count, const char* year);
/* data: ZELSDKList of ZELSDKPlaybackEvent. On success the instance
 * remembers the answer's user identifier for the channel, for playback. */
ZELSDK_API int32_t ZELSDKSearchVideo(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                     const char* mac, int channelId, const char* searchDay, int startIdx, int endIdx);
ZELSDK_API int32_t ZELSDKSearchHumanDetectionVideo(ZELSDKInstance* instance, ZELSDKCallback callback,
                                                   const char* qrCode, const char* mac, int channelId,
                                                   const char* searchDay);
/* data: the stream address, a NUL-terminated string. */
ZELSDK_API int32_t ZELSDKGetStreamRequestUrl(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                             const char* mac, const char* streamType, int resolution, int channelId);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELCLOUDSDK_H */
