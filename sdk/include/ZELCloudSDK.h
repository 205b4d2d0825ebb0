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
 * of the wrong type); treat every non-zero code as a failure. The library's
 * own codes are named at the end of this header (ZELSDK_ERR_...). On success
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
/* Destroys an instance; 0. NULL, an instance destroyed already and a
 * pointer the library never gave out are ignored. While other instances
 * live, requests in flight complete normally. The last destroy stops the
 * network layer (the next creation starts it again), and with it every
 * request still in flight or waiting for a connection: each is called back
 * exactly once, with its answer when that came first, else with
 * ZELSDK_ERR_POOL_STOPPED, the library's code for a stopped network layer.
 * Every play of the player handles made on this instance ends first, as
 * ZELSDKPlayerStopPlay ends it: a play that was started and not stopped
 * reports its ZELSDK_PLAY_STATE_STOPPED on this thread, and after the
 * return no callback of these plays runs and nothing of them remains. The
 * plays of other instances go on. The handles stay valid until ZELSDKDestroyPlayer frees
 * them; every other player export answers them as a handle without a
 * player. */
ZELSDK_API int32_t ZELSDKDestroyInstance(ZELSDKInstance* instance);
/* Hands the access-key pair, with this instance's terminal identifier, to
 * the cloud service: 0 when posted, -1 when the instance is NULL or not
 * live (destroyed, or never given out) or either key is empty or NULL
 * (nothing is posted; earlier keys stay). The pair belongs to the
 * process, not to the instance: the newest pair posted signs
 * the requests of every instance, and it outlives the instance that posted
 * it, signing the requests of instances created later until another pair
 * replaces it. Whether the keys are accepted shows in the codes of later
 * requests. */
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
ZELSDK_API int32_t ZELSDKAddRegion(ZELSDKInstance* instance, ZELSDKCallback callback, const char* regionName, int order,
                                   const char* parentId);
/* data: NULL. */
ZELSDK_API int32_t ZELSDKEditRegion(ZELSDKInstance* instance, ZELSDKCallback callback, const char* regionName,
                                    const char* regionId);
ZELSDK_API int32_t ZELSDKDeleteRegion(ZELSDKInstance* instance, ZELSDKCallback callback, const char* regionId);
ZELSDK_API int32_t ZELSDKDeleteAllRegion(ZELSDKInstance* instance, ZELSDKCallback callback);
ZELSDK_API int32_t ZELSDKSwitchRegionOrder(ZELSDKInstance* instance, ZELSDKCallback callback, const char* firstRegion,
                                           const char* secondRegion);
/* data: one ZELSDKRegionAncestor for regionId. */
ZELSDK_API int32_t ZELSDKGetRegionAncestor(ZELSDKInstance* instance, ZELSDKCallback callback, const char* regionId);
/* data: ZELSDKList of ZELSDKRegionAncestor, one per region the answer
 * names. count 0 or less sends an empty list. */
ZELSDK_API int32_t ZELSDKBatchGetRegionAncestor(ZELSDKInstance* instance, ZELSDKCallback callback,
                                                const char** regionIds, int count);
/* data: ZELSDKList of ZELSDKRegion, one page. */
ZELSDK_API int32_t ZELSDKGetPagedRootRegions(ZELSDKInstance* instance, ZELSDKCallback callback, int start, int limit,
                                             int needDevNum);
ZELSDK_API int32_t ZELSDKGetPagedRegionChildren(ZELSDKInstance* instance, ZELSDKCallback callback, const char* regionId,
                                                int start, int limit, int needDevNum);
ZELSDK_API int32_t ZELSDKGetRegionByNameLike(ZELSDKInstance* instance, ZELSDKCallback callback,
                                             const char* regionNameLike, int start, int limit, int needDevNum);

/* ---- LAN discovery ---------------------------------------------------- */

/* One camera or recorder found on the local networks. */
typedef struct ZELSDKDiscoveredDevice {
  char mac[33];     /* "AA-BB-CC-DD-EE-FF", upper case; empty when unknown */
  int32_t httpPort; /* 80 when the device announced none */
  char qrCode[257];
  char deviceName[128];
  char ip[48];
  char deviceType[32]; /* "IPC" or "NVR" */
} ZELSDKDiscoveredDevice;

/* Runs one discovery pass (every adapter, every method) on a thread of its
 * own and returns 0 at once, or -1 when that thread cannot be started (the
 * callback is then never called). The instance is not read. The callback
 * runs once, on the discovery thread (not the gateway thread), about 5 to 6
 * seconds later; data: ZELSDKList of ZELSDKDiscoveredDevice (count 0 when
 * none was found). Start the next discovery only after this one's callback. */
ZELSDK_API int32_t ZELSDKDiscoverDevice(ZELSDKInstance* instance, ZELSDKCallback callback);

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

/* Devices, NVR channels and alarms. */

/* ---- Devices ---------------------------------------------------------- */

typedef struct ZELSDKDevice {
  char qrCode[257];
  char deviceName[128];
  char deviceType[257];
  int32_t deviceStatus;
  int32_t openType;
  int32_t openStatus;
  char deviceModel[400];
  char ip[48];
  char mac[33];
  char regionName[128];
  char regionId[257];
  int32_t channelId;
  char parentMac[33]; /* set for a camera behind an NVR channel */
  char parentQrCode[257];
} ZELSDKDevice;

/* Per device class: all devices, those online, those in error. */
typedef struct ZELSDKApplicationOverview {
  int32_t allRouterNum, onlineRouterNum, errorRouterNum;
  int32_t allSwitchNum, onlineSwitchNum, errorSwitchNum;
  int32_t allAcNum, onlineAcNum, errorAcNum;
  int32_t allApNum, onlineApNum, errorApNum;
  int32_t allCpeNum, onlineCpeNum, errorCpeNum;
  int32_t allWvrNum, onlineWvrNum, errorWvrNum;
  int32_t allFirewallNum, onlineFirewallNum, errorFirewallNum;
  int32_t allFiberConverterNum, onlineFiberConverterNum, errorFiberConverterNum;
  int32_t allOltNum, onlineOltNum, errorOltNum;
  int32_t allOnuNum, onlineOnuNum, errorOnuNum;
  int32_t allIpcNum, onlineIpcNum, errorIpcNum;
  int32_t allNvrNum, onlineNvrNum, errorNvrNum;
  int32_t allDecoderNum, onlineDecoderNum, errorDecoderNum;
  int32_t allSolarPowerNum, onlineSolarPowerNum, errorSolarPowerNum;
} ZELSDKApplicationOverview;

/* An input item naming one device, or one camera behind an NVR channel. */
typedef struct ZELSDKDeviceRef {
  char qrCode[257];
  char mac[33];
  int32_t channelId;
  char childMac[33];
} ZELSDKDeviceRef;

/* A device on which a batch operation failed. */
typedef struct ZELSDKDeviceFailInfo {
  char qrCode[257];
  char mac[33];
  int32_t channelId;
  char childMac[33];
  int32_t error_code;
} ZELSDKDeviceFailInfo;

typedef struct ZELSDKDeviceBindStatus {
  char mac[33];
  bool bind;
} ZELSDKDeviceBindStatus;

/* Sort fields of ZELSDKProjectDeviceFilter.sortField. */
enum {
  ZELSDK_SORT_DEVICE_TYPE = 1,
  ZELSDK_SORT_DEVICE_STATUS = 2,
  ZELSDK_SORT_IP = 3,
  ZELSDK_SORT_MAC = 4,
  ZELSDK_SORT_DEVICE_NAME = 5
};

/* Conditions of a project device list. An empty string, deviceStatus -1,
 * a hasChild other than 0 or 1 and a count of 0 each leave their condition
 * out (a zero-filled filter asks for deviceStatus 0: set -1 for any). The
 * fields up to deviceTypeCount are conditions all devices must meet; the
 * "Like" texts are searched for together. */
typedef struct ZELSDKProjectDeviceFilter {
  char regionId[257];
  int32_t deviceStatus;
  char ipFloor[48];
  char ipCeilling[48];
  int32_t hasChild;
  char deviceTypeList[32][32];
  int32_t deviceTypeCount; /* at most 32 are read */
  char deviceNameLike[128];
  char deviceModelLike[128];
  char ipLike[48];
  char macLike[33];
  char regionNameLike[128];
  int32_t sortField[5]; /* ZELSDK_SORT_*; another number sorts by "" */
  int32_t sortDesc[5];  /* 0 ascending, else descending */
  int32_t sortCount;    /* at most 5 are read */
} ZELSDKProjectDeviceFilter;

/* data: ZELSDKList of ZELSDKDevice, one page. hasChild 1 lists the cameras
 * behind NVR channels too. count 0 or less sends no type list. */
ZELSDK_API int32_t ZELSDKGetDeviceListInDeviceApplication(ZELSDKInstance* instance, ZELSDKCallback callback, int start,
                                                          int limit, int hasChild, const char** deviceTypes, int count);
/* data: ZELSDKList of ZELSDKDevice, one page. A NULL filter sets no
 * condition but hasChild 0. */
ZELSDK_API int32_t ZELSDKGetDeviceListInProjectApplication(ZELSDKInstance* instance, ZELSDKCallback callback, int start,
                                                           int limit, const ZELSDKProjectDeviceFilter* filter);
/* data: one ZELSDKApplicationOverview. */
ZELSDK_API int32_t ZELSDKGetApplicationOverview(ZELSDKInstance* instance, ZELSDKCallback callback);
/* data: NULL. channelId and childMac name a camera behind an NVR channel
 * (0 and "" for the device itself). */
ZELSDK_API int32_t ZELSDKModifyDeviceName(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                          const char* mac, int channelId, const char* childMac, const char* deviceName);
/* The batch operations take a ZELSDKList of ZELSDKDeviceRef (NULL or count
 * 0: an empty batch, still sent). data: ZELSDKList of ZELSDKDeviceFailInfo,
 * the devices on which the operation failed; count 0 is full success. */
ZELSDK_API int32_t ZELSDKDeleteDeviceList(ZELSDKInstance* instance, ZELSDKCallback callback, const ZELSDKList* devices,
                                          int onlyRemove);
ZELSDK_API int32_t ZELSDKRebootDeviceList(ZELSDKInstance* instance, ZELSDKCallback callback, const ZELSDKList* devices);
ZELSDK_API int32_t ZELSDKMoveDeviceListToRegion(ZELSDKInstance* instance, ZELSDKCallback callback, const char* regionId,
                                                const ZELSDKList* devices);
/* data: NULL. The credentials go into the request only. */
ZELSDK_API int32_t ZELSDKBindDeviceByQrCode(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                            const char* deviceUserName, const char* devicePassword);
/* data: ZELSDKList of ZELSDKDeviceBindStatus. */
ZELSDK_API int32_t ZELSDKGetDevicesBindStatus(ZELSDKInstance* instance, ZELSDKCallback callback, const char** macs,
                                              int count);

/* ---- NVR channels ----------------------------------------------------- */

typedef struct ZELSDKChannelDevice {
  char deviceName[128];
  char deviceType[257];
  int32_t deviceStatus;
  int32_t openStatus;
  char deviceModel[400];
  char ip[48];
  char mac[33];
  int32_t channel;
} ZELSDKChannelDevice;

typedef struct ZELSDKChannelDeviceList {
  int32_t channelNum;
  int32_t connectedChannelNum;
  int32_t count;
  ZELSDKChannelDevice* items; /* NULL when count is 0 */
} ZELSDKChannelDeviceList;

/* A camera the NVR found and has not added. */
typedef struct ZELSDKNotAddedIpc {
  char uuid[40];
  char ip[48];
  char port[32];
  char connectProtocol[128];
  int32_t activateStatus;
} ZELSDKNotAddedIpc;

typedef struct ZELSDKNotAddedIpcResult {
  bool finished;       /* the NVR's search has ended */
  ZELSDKList* ipcList; /* items are ZELSDKNotAddedIpc */
} ZELSDKNotAddedIpcResult;

/* A camera to add; its first five fields are a ZELSDKNotAddedIpc's. */
typedef struct ZELSDKAddIpc {
  char uuid[40];
  char ip[48];
  char port[32];
  char connectProtocol[128];
  int32_t activateStatus;
  char username[128]; /* the NVR's login on the camera */
  char password[64];
} ZELSDKAddIpc;

typedef struct ZELSDKAddIpcResult {
  char uuid[40];
  int32_t error_code;
  char message[400];
} ZELSDKAddIpcResult;

/* qrCode and mac name the NVR. */
/* data: one ZELSDKChannelDeviceList. */
ZELSDK_API int32_t ZELSDKGetChannelDeviceList(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                              const char* mac);
/* Starts the NVR's search for cameras; data: NULL. Read what it found with
 * ZELSDKGetNotAddedIpcInfoByNvr until finished is 1. */
ZELSDK_API int32_t ZELSDKGetDiscoverIPCbyNVR(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                             const char* mac);
/* data: one ZELSDKNotAddedIpcResult. */
ZELSDK_API int32_t ZELSDKGetNotAddedIpcInfoByNvr(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                                 const char* mac);
/* ipcs: a ZELSDKList of ZELSDKAddIpc (NULL or count 0: an empty list, still
 * sent). data: ZELSDKList of ZELSDKAddIpcResult, the cameras that were not
 * added. The passwords go into the request only. */
ZELSDK_API int32_t ZELSDKAddIpcListToNvr(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                         const char* mac, const char* activatePassword, const ZELSDKList* ipcs);
/* data: the channel's QR code, a NUL-terminated string. */
ZELSDK_API int32_t ZELSDKGetNvrChannelQrCode(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                             const char* mac, int channelId);
/* data: NULL. */
ZELSDK_API int32_t ZELSDKUnbindNvrChannel(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                          const char* mac, int channelId);

/* ---- Alarms ----------------------------------------------------------- */

typedef struct ZELSDKVideoDeviceAlarmFailInfo {
  char qrCode[257];
  char mac[33];
  int32_t channelId;
  int32_t errorCode;
  int32_t alarmType;
} ZELSDKVideoDeviceAlarmFailInfo;

/* data: NULL. action other than 0 starts the channel's alarm output, 0
 * ends it. */
ZELSDK_API int32_t ZELSDKTriggerManualAlarm(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                            const char* mac, int channelId, int action);
/* The switches take a plain array of deviceCount channels (NULL or a count
 * of 0 or less: none, still sent) and enable other than 0 for on. data: a
 * ZELSDKList of the channels that could not be switched; count 0 is full
 * success. */
/* alarmTypes: alarmTypeCount of the platform's alarm-type codes, passed on
 * unchecked (NULL or a count of 0 or less: none). data: ZELSDKList of
 * ZELSDKVideoDeviceAlarmFailInfo. */
ZELSDK_API int32_t ZELSDKSetEnableByAlarmType(ZELSDKInstance* instance, ZELSDKCallback callback,
                                              const ZELSDKVideoDeviceID* devices, int deviceCount,
                                              const int* alarmTypes, int alarmTypeCount, int enable);
/* data: ZELSDKList of ZELSDKVideoDeviceFailInfo. */
ZELSDK_API int32_t ZELSDKSetAlarmInputEnable(ZELSDKInstance* instance, ZELSDKCallback callback,
                                             const ZELSDKVideoDeviceID* devices, int deviceCount, int enable);
ZELSDK_API int32_t ZELSDKSetAlarmOutputEnable(ZELSDKInstance* instance, ZELSDKCallback callback,
                                              const ZELSDKVideoDeviceID* devices, int deviceCount, int enable);

/* ---- Media search and stream address ---------------------------------- */

typedef struct ZELSDKPlaybackEvent {
  int64_t startTime; /* seconds since 1970-01-01 UTC (ZELSDKPlayerStartPlayback takes milliseconds: times 1000) */
  int64_t endTime;   /* seconds since 1970-01-01 UTC */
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
 * remembers the answer's user identifier for the channel, for playback.
 * This search and the next answer -1 for an instance that is NULL or not
 * live. */
ZELSDK_API int32_t ZELSDKSearchVideo(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                     const char* mac, int channelId, const char* searchDay, int startIdx, int endIdx);
ZELSDK_API int32_t ZELSDKSearchHumanDetectionVideo(ZELSDKInstance* instance, ZELSDKCallback callback,
                                                   const char* qrCode, const char* mac, int channelId,
                                                   const char* searchDay);
/* data: the stream address, a NUL-terminated string. */
ZELSDK_API int32_t ZELSDKGetStreamRequestUrl(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                             const char* mac, const char* streamType, int resolution, int channelId);

/* Capabilities, configuration, OSD and PTZ. */

/*
 * Every export of this section names one device channel by qrCode, mac and
 * channelId, after the instance (not read) and the callback pair.
 *
 * Most capability values reach the library as text and are turned into the
 * record's types by these rules:
 *   flag     1 only for the text "1" (not "true", "01"); a missing key 0
 *   integer  the text's leading decimal integer, as C atoi (0 when none),
 *            saturating at the int32 limits
 *   real     the text's leading decimal number, as C atof, as a float,
 *            saturating at the float limits
 *   switch   (configuration) 1 only for the text "on"
 * Fixed arrays are filled from the start in the answer's order; entries
 * beyond their capacity are dropped, and the *Count fields say how many were
 * filled. Arrays without a count leave unfilled entries 0.
 */

/* ---- Device, PTZ and motor capabilities ------------------------------- */

typedef struct ZELSDKDeviceCapability {
  bool led;
  bool local_storage;
  bool ptz;
  bool motor;
  bool msg_push;
  bool msg_alarm;
  bool alarm_in_enable;
  bool alarm_out_enable;
  bool smart_codec;
  bool fish_eye;
  bool lens_mask;
  bool iris_first;
  bool playback_scale;
  bool multi_sensor;
  bool target_track;
  bool gb28181;
  bool lte;
  char relay_support_versions[8][16];
  int32_t relayVersionCount;
  char streaming_support_versions[8][16];
  int32_t streamingVersionCount;
  char video_codec[2][8];
  int32_t videoCodecCount;
  char audio[2][16];
  int32_t audioCount;
} ZELSDKDeviceCapability;

typedef struct ZELSDKPtzCapability {
  float position_pan_range[2];
  float position_tilt_range[2];
  float position_zoom_range[2];
  float speed_pan_max;
  float speed_tilt_max;
  float speed_zoom_max;
  char eflip_mode[2][128];
  char reverse_mode[12][128];
  char home_position_mode[128];
  bool absolute_move_supported;
  bool relative_move_supported;
  bool continuous_move_supported;
  bool scan_supported;
  char scan_support_type_list[12][128];
  bool preset_supported;
  int32_t preset_number_max;
  bool tour_supported;
  int32_t tour_number_max;
  int32_t tour_spots_number_max;
  int32_t tour_recurring_times_range[2];
  /* The time ranges of this record are the device's numbers in the
   * device's own unit: the library passes them on unconverted. */
  int32_t tour_recurring_duration_range[2];
  int32_t tour_stay_time_range[2];
  bool pattern_supported;
  int32_t pattern_number_max;
  int32_t pattern_spots_number_max;
  bool park_supported;
  char park_support_mode_list[12][128];
  int32_t park_time_range[2];
  bool plan_supported;
  char plan_support_type_list[12][128];
  int32_t plan_resume_time_range[2];
  int32_t plan_number_of_oneday_max;
  bool poweroff_save_supported;
  int32_t poweroff_save_time_range[2];
  int32_t elevation_angle_max;
  bool limit_supported;
  bool calibrate_supported;
  bool scan_tour_supported;
  bool multipoint_tour_supported;
  bool panorama_supported;
  int32_t picture_number;
  float overlap_width_percent;
  int32_t panorama_x_coord_start;
  int32_t panorama_x_coord_end;
  float distortion_correction_k1;
  float distortion_correction_k2;
  float zoom_multiple_range[2];
  char extend_zoom_method[12][128];
  float beyond_move_range[2];
  bool position3D_unsupported;
  bool pan_tilt_rotate_sync_unsupported;
  bool quick_tour_unsupported;
  bool quick_park_unsupported;
  bool preset_image_freeze_unsupported;
  float app_zoom_multiple_range[12];
  bool zoom_limit_supported;
  int32_t zoom_limit_multiple_list[12];
  bool angle_relative_move_supported;
  char dynamic_zoom_multiple_range[12][128];
  int32_t dynamic_zoom_multiple_type[12];
  bool ptz_lock_supported;
} ZELSDKPtzCapability;

typedef struct ZELSDKMotorCapability {
  int32_t x_coord_min;
  int32_t x_coord_max;
  int32_t y_coord_min;
  int32_t y_coord_max;
  int32_t x_max_speed;
  int32_t y_max_speed;
  bool simultaneous;
  bool preset;
  bool calibrate;
  bool scan_tour;
  bool multipoint_tour;
  bool panorama;
  int32_t picture_number;
  float overlap_width_percent;
  int32_t panorama_x_coord_start;
  int32_t panorama_x_coord_end;
  float distortion_correction_k1;
  float distortion_correction_k2;
} ZELSDKMotorCapability;

typedef struct ZELSDKFocusCapability {
  bool focusSupported;
  int32_t count;
  int32_t* focusLimitedRange; /* count values (integer rule); NULL when 0 */
} ZELSDKFocusCapability;

typedef struct ZELSDKScaleInfo {
  char scale[128];
  char changePts[128];
} ZELSDKScaleInfo;

/* data: one ZELSDKDeviceCapability. */
ZELSDK_API int32_t ZELSDKGetDeviceCapability(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                             const char* mac, int channelId);
/* data: one ZELSDKPtzCapability. */
ZELSDK_API int32_t ZELSDKGetPtzCapability(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                          const char* mac, int channelId);
/* data: one ZELSDKMotorCapability. */
ZELSDK_API int32_t ZELSDKGetMotorCapability(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                            const char* mac, int channelId);
/* data: one ZELSDKFocusCapability. */
ZELSDK_API int32_t ZELSDKGetFocusCapability(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                            const char* mac, int channelId);
/* data: ZELSDKList of ZELSDKScaleInfo. */
ZELSDK_API int32_t ZELSDKGetScaleCapability(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                            const char* mac, int channelId);
/* data: one bool. The answer's value must be a JSON boolean: any other type
 * fails with the reader's code. */
ZELSDK_API int32_t ZELSDKGetPtzZoomSupport(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                           const char* mac, int channelId);
ZELSDK_API int32_t ZELSDKGetPtzResetSupport(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                            const char* mac, int channelId);

/* ---- Fish-eye and audio capabilities ---------------------------------- */

/* Fish-eye display modes; a name the library does not know is 0. */
enum {
  ZELSDK_FISHEYE_MODE_UNKNOWN = 0,
  ZELSDK_FISHEYE_MODE_360D = 1,
  ZELSDK_FISHEYE_MODE_180D = 2,
  ZELSDK_FISHEYE_MODE_CYLINDER = 3,
  ZELSDK_FISHEYE_MODE_LONGITUDE = 4,
  ZELSDK_FISHEYE_MODE_CALIB = 5,
  ZELSDK_FISHEYE_MODE_WIN_PLANE_TOP_QUAD = 6,
  ZELSDK_FISHEYE_MODE_WIN_PLANE_TOP = 7,
  ZELSDK_FISHEYE_MODE_WIN_PLANE_WALL = 8,
  ZELSDK_FISHEYE_MODE_LATITUDE = 9,
  /* No cloud mode text gives it, but the player accepts it. */
  ZELSDK_FISHEYE_MODE_HORIZONTAL_CUT = 10
};

typedef struct ZELSDKFishEyeCapability {
  char set_mode[2][128];
  uint8_t top_display_mode[5];  /* mode numbers, unused entries 0 */
  uint8_t wall_display_mode[5]; /* mode numbers, unused entries 0 */
  char invalid_pixel[128];
  bool osd_in_video;
  char video_type[128];
  bool center_calibration; /* 0 only for the text "0"; a missing key gives 1 */
  int32_t circle_center_x;
  int32_t circle_center_y;
  int32_t radius;
} ZELSDKFishEyeCapability;

/* Sampling rates are in hertz: the platform's kilohertz texts are read as
 * decimal numbers and rounded ("44.1" gives 44100), saturating at the int32
 * limits. */
typedef struct ZELSDKMicrophoneCapability {
  bool aec;
  bool vad;
  bool mute;
  bool volume;
  bool noiseCancelling;
  bool echoCancelling;
  int32_t samplingRate[5];
  int32_t samplingRateCount;
} ZELSDKMicrophoneCapability;

typedef struct ZELSDKSpeakerCapability {
  bool mute;
  bool volume;
  char outputDeviceList[5][128];
  bool outputDeviceType;
  int32_t samplingRate[5];
  int32_t samplingRateCount;
} ZELSDKSpeakerCapability;

typedef struct ZELSDKTalkCapability {
  ZELSDKMicrophoneCapability microphone;
  ZELSDKSpeakerCapability speaker;
  bool talkSupport;
} ZELSDKTalkCapability;

/* data: one ZELSDKFishEyeCapability. */
ZELSDK_API int32_t ZELSDKGetFishEyeCapability(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                              const char* mac, int channelId);
/* data: one ZELSDKMicrophoneCapability. */
ZELSDK_API int32_t ZELSDKGetMicrophoneCapability(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                                 const char* mac, int channelId);
/* data: one ZELSDKSpeakerCapability. */
ZELSDK_API int32_t ZELSDKGetSpeakerCapability(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                              const char* mac, int channelId);
/* data: one ZELSDKTalkCapability. */
ZELSDK_API int32_t ZELSDKGetTalkCapability(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                           const char* mac, int channelId);

/* ---- Device configuration --------------------------------------------- */

typedef struct ZELSDKCardInfo {
  int32_t index;
  char permission[257];
  char totalSpace[257];
  char freeSpace[257];
  char status[257];
} ZELSDKCardInfo;

typedef struct ZELSDKMicrophoneConfig {
  bool mute; /* switch rule */
  int32_t volume;
  bool noiseCancelling;
  bool echoCancelling;
} ZELSDKMicrophoneConfig;

typedef struct ZELSDKSpeakerConfig {
  bool mute;
  int32_t volume;
  char outputDeviceType[128];
} ZELSDKSpeakerConfig;

typedef struct ZELSDKSwitchType {
  int32_t flip;   /* as the platform gives it */
  int32_t rotate; /* as the platform gives it */
} ZELSDKSwitchType;

/* data: ZELSDKList of ZELSDKCardInfo, in the answer's order. */
ZELSDK_API int32_t ZELSDKGetSdCardInfo(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                       const char* mac, int channelId);
/* Formats the card numbered channelId. data: NULL. */
ZELSDK_API int32_t ZELSDKFormatSdCard(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                      const char* mac, int channelId);
/* data: one bool. */
ZELSDK_API int32_t ZELSDKGetRecordLoopInfo(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                           const char* mac, int channelId);
/* data: NULL. ifLoop: 0 off, any other value on. */
ZELSDK_API int32_t ZELSDKModifyRecordLoopInfo(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                              const char* mac, int channelId, int ifLoop);
/* data: one ZELSDKMicrophoneConfig. */
ZELSDK_API int32_t ZELSDKGetMicrophoneConfig(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                             const char* mac, int channelId);
/* data: NULL. The switch texts ("on", "off") go to the platform unchanged;
 * an empty text or a negative volume leaves that setting as it is. */
ZELSDK_API int32_t ZELSDKSetMicrophoneConfig(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                             const char* mac, int channelId, const char* mute, int volume,
                                             const char* noiseCancelling, const char* echoCancelling);
/* data: one ZELSDKSpeakerConfig. */
ZELSDK_API int32_t ZELSDKGetSpeakerConfig(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                          const char* mac, int channelId);
/* data: NULL; as ZELSDKSetMicrophoneConfig. */
ZELSDK_API int32_t ZELSDKSetSpeakerConfig(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                          const char* mac, int channelId, const char* mute, int volume,
                                          const char* outputDeviceType);
/* data: one bool, whether the lens mask is on. */
ZELSDK_API int32_t ZELSDKGetMaskInfo(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                     const char* mac, int channelId);
/* data: NULL. enabled: 0 off, any other value on. */
ZELSDK_API int32_t ZELSDKSetMaskInfo(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                     const char* mac, int channelId, int enabled);
/* data: one ZELSDKSwitchType. */
ZELSDK_API int32_t ZELSDKGetSwitchType(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                       const char* mac, int channelId);
/* data: NULL. flip 0 off, 1 left-right, 2 upside down, 3 both; rotate 0
 * off, 1 180 degrees, 2 90 clockwise, 3 90 counter-clockwise; 4 leaves that
 * setting as it is. */
ZELSDK_API int32_t ZELSDKSetSwitchType(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                       const char* mac, int channelId, int flip, int rotate);

/* ---- OSD and watermark ------------------------------------------------ */

typedef struct ZELSDKOsdTimeInfo {
  int32_t horizontalCoordinate;
  int32_t verticalCoordinate;
  bool ifShow;
} ZELSDKOsdTimeInfo;

typedef struct ZELSDKOsdFontInfo {
  char colorType[128];
  char display[128];
  char color[128];
  char size[128];
} ZELSDKOsdFontInfo;

typedef struct ZELSDKOsdLabelInfo {
  int32_t horizontalCoordinate;
  int32_t verticalCoordinate;
  int32_t ifShow; /* 0 or 1 */
  char text[128];
  char labelName[128];
  int32_t ifLinkToDev; /* 0 or 1 */
  char alignType[128];
} ZELSDKOsdLabelInfo;

typedef struct ZELSDKOsdInfo {
  ZELSDKOsdTimeInfo* date;
  ZELSDKOsdTimeInfo* week;
  ZELSDKOsdFontInfo* font;
  ZELSDKList* labelInfoList; /* items are ZELSDKOsdLabelInfo */
} ZELSDKOsdInfo;

/* One entry of a string list of ZELSDKOsdCapability. */
typedef char ZELSDKOsdText[128];

typedef struct ZELSDKOsdCapability {
  int32_t labelInfoMaxLengthCount;
  int32_t* labelInfoMaxLength; /* NULL when the count is 0 */
  bool positionLock;
  bool dateSupport;
  bool weekSupport;
  ZELSDKList* displayMode; /* items are ZELSDKOsdText, as are the other lists */
  ZELSDKList* fontSize;
  ZELSDKList* fontColor;
  bool linkChnToDevSupport;
  bool zoomSupport;
  ZELSDKList* zoomDisplayRange;
  bool azimuthSupport;
  ZELSDKList* azimuthDisplayRange;
  bool presetSupport;
  ZELSDKList* presetDisplayRange;
  bool limitSizeTo64Support;
  bool labelInfoAlignSupport;
  bool batteryLevelSupport;
} ZELSDKOsdCapability;

/* data: one ZELSDKOsdCapability. A flag that is not a JSON boolean fails
 * with the reader's code. */
ZELSDK_API int32_t ZELSDKGetDeviceOsdCapability(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                                const char* mac, int channelId);
/* data: one ZELSDKOsdInfo; all four pointers are set (an OSD without labels
 * has a list with count 0). A flag that is not a JSON boolean fails with
 * the reader's code. */
ZELSDK_API int32_t ZELSDKGetDeviceOsdInfo(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                          const char* mac, int channelId);
/* data: NULL. A record read with ZELSDKGetDeviceOsdInfo and passed back
 * unchanged leaves the OSD as it was. A NULL info, or a NULL part of it,
 * changes nothing of that part; so does a negative coordinate, an empty
 * text, or a label ifShow or ifLinkToDev of 2. */
ZELSDK_API int32_t ZELSDKModifyDeviceOsdInfo(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                             const char* mac, int channelId, const ZELSDKOsdInfo* info);
/* data: one bool, whether the OSD font blinks. */
ZELSDK_API int32_t ZELSDKGetFontDisplay(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                        const char* mac, int channelId);
/* data: NULL. ifBlink: 0 off, any other value on. */
ZELSDK_API int32_t ZELSDKModifyFontDisplay(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                           const char* mac, int channelId, int ifBlink);
/* data: NULL. A count of 0 or less, an empty color or a fontSize of -1
 * leaves that setting as it is. */
ZELSDK_API int32_t ZELSDKModifyOsdWatermarkBasicInfo(ZELSDKInstance* instance, ZELSDKCallback callback,
                                                     const char* qrCode, const char* mac, int channelId,
                                                     int maxLabelNumber, int maxSolidSequence, const char* color,
                                                     int fontSize);
/* data: NULL. Adds a dynamic label; a coordinate of -1 is left out. */
ZELSDK_API int32_t ZELSDKModifyOsdWatermarkDynamicInfo(ZELSDKInstance* instance, ZELSDKCallback callback,
                                                       const char* qrCode, const char* mac, int channelId,
                                                       const char* content, int horizontalCoordinate,
                                                       int verticalCoordinate);
/* data: NULL. ifShow 1 shows, 2 leaves as it is, any other value hides; a
 * sequence or coordinate of -1 is left out. */
ZELSDK_API int32_t ZELSDKModifyOsdWatermarkSolidInfo(ZELSDKInstance* instance, ZELSDKCallback callback,
                                                     const char* qrCode, const char* mac, int channelId, int sequence,
                                                     const char* content, int horizontalCoordinate,
                                                     int verticalCoordinate, int ifShow);
/* data: NULL. type 0 dynamic labels, 1 solid labels, 2 both. */
ZELSDK_API int32_t ZELSDKClearOsdWatermarkInfo(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                               const char* mac, int channelId, int type);

/* ---- PTZ motion and presets ------------------------------------------- */

typedef struct ZELSDKPresetInfo {
  char presetId[257];
  char name[128];
  bool readOnly;
} ZELSDKPresetInfo;

/* data: NULL. direction and speed are the platform's codes, sent
 * unchecked (direction 0 stops; speed 0 is left out). */
ZELSDK_API int32_t ZELSDKPtzMotionCtrl(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                       const char* mac, int channelId, int direction, int speed);
/* data: NULL. */
ZELSDK_API int32_t ZELSDKResetPtzPosition(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                          const char* mac, int channelId);
/* data: ZELSDKList of ZELSDKPresetInfo, in the answer's order. */
ZELSDK_API int32_t ZELSDKGetAllPresets(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                       const char* mac, int channelId);
/* data: NULL. Adds a preset (empty presetId, override 0) or overwrites one
 * (override not 0); an empty presetId or presetName is left out. */
ZELSDK_API int32_t ZELSDKOperatePreset(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                       const char* mac, int channelId, const char* presetId, int override,
                                       const char* presetName);
/* data: NULL. */
ZELSDK_API int32_t ZELSDKExecutePreset(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                       const char* mac, int channelId, const char* presetId);
ZELSDK_API int32_t ZELSDKDeletePreset(ZELSDKInstance* instance, ZELSDKCallback callback, const char* qrCode,
                                      const char* mac, int channelId, const char* presetId);

/* End of capabilities, configuration, OSD and PTZ. */

/* ---- Players ----------------------------------------------------------- */

/*
 * A player handle plays one device channel into a native window that the
 * caller owns: live view, playback of a time range, two-way talk,
 * recording and snapshots. The handle belongs to the caller from
 * ZELSDKCreatePlayer to ZELSDKDestroyPlayer; all media work runs on the
 * library's media thread, so every export returns at once and the outcome
 * arrives through the callbacks below. A handle destroyed already, or a
 * pointer the library never gave out, is answered as NULL by every player
 * export, without reading through it.
 */
typedef struct ZELSDKPlayerHandle ZELSDKPlayerHandle;

/* The play state of onPlayState. A play that ended reports one of the last
 * three. */
enum {
  ZELSDK_PLAY_STATE_READY = 1,
  ZELSDK_PLAY_STATE_PLAYING = 2,
  ZELSDK_PLAY_STATE_PAUSED = 3,
  ZELSDK_PLAY_STATE_FINISHED = 4, /* a playback ran to the end of its range */
  ZELSDK_PLAY_STATE_FAILED = 5,   /* ended by a failure: see the reason and code */
  ZELSDK_PLAY_STATE_STOPPED = 6   /* ended on request, or by the device without a failure */
};

/* The finish reason of onPlayState: an index from 0 to 79 that groups the
 * failure codes (several codes share one index; the code itself comes
 * beside it). Only these values have names. */
enum {
  ZELSDK_FINISH_REASON_NONE = -1, /* the play has not failed */
  /* The reason of ZELSDKPlayerStopPlay's own report; beside
   * ZELSDK_PLAY_STATE_FAILED the same index means that the device stopped
   * answering or that the P2P pipe broke. */
  ZELSDK_FINISH_REASON_STOPPED = 0,
  ZELSDK_FINISH_REASON_OTHER = 2 /* a failure without an index of its own */
};

/* The state of onRecordState. */
enum { ZELSDK_RECORD_STATE_STOPPED = 0, ZELSDK_RECORD_STATE_STARTED = 1 };

/* The state of onTalkState. */
enum {
  ZELSDK_TALK_STATE_STARTED = 2,
  ZELSDK_TALK_STATE_FINISHED = 4,
  ZELSDK_TALK_STATE_FAILED = 5,
  ZELSDK_TALK_STATE_STOPPED = 6
};

/* The mode of ZELSDKPlayerStartTalk. */
enum {
  ZELSDK_TALK_MODE_ONE_WAY = 0, /* speaking only: the played sound is muted meanwhile */
  ZELSDK_TALK_MODE_TWO_WAY = 2
};

/* The mode of ZELSDKPlayerSetDecodeMode. */
enum { ZELSDK_DECODE_MODE_HARDWARE_PREFERRED = 0, ZELSDK_DECODE_MODE_SOFTWARE_ONLY = 1 };

/*
 * The eight player callbacks, passed by value. Each gets its own values,
 * then the handle and the context given with ZELSDKPlayerSetCallbackContext.
 * A NULL pointer is skipped. They run on library threads (the one
 * exception: the play state ZELSDKPlayerStopPlay reports runs on the
 * caller's thread); text pointers are valid only during the call.
 *
 * onPlayState: a ZELSDK_PLAY_STATE_..., the ZELSDK_FINISH_REASON_... and
 *   its result code.
 * onRecordState: ZELSDK_RECORD_STATE_STARTED or _STOPPED, a code, and the
 *   path of the finished file ("" while recording starts); one report of
 *   each.
 * onSnapshotResult: code 0 and the picture's path, or a failure code.
 * onPlayTime: the played time in milliseconds since 1970-01-01 UTC, from
 *   the first picture on, then each time it has moved by half a second.
 * onRecordDuration: the recorded duration in milliseconds.
 * onDataStatistics: bytes received and bytes per second, at most once per
 *   second over all players of the process.
 * onQualityChanged: the stream's quality.
 * onTalkState: a ZELSDK_TALK_STATE_... and a code.
 */
typedef struct ZELSDKPlayerCallbacks {
  void (*onPlayState)(int32_t playState, int32_t finishReason, int32_t errorCode, ZELSDKPlayerHandle* player,
                      void* context);
  void (*onRecordState)(int32_t state, int32_t code, const char* path, ZELSDKPlayerHandle* player, void* context);
  void (*onSnapshotResult)(int32_t code, const char* path, ZELSDKPlayerHandle* player, void* context);
  void (*onPlayTime)(int64_t playTime, ZELSDKPlayerHandle* player, void* context);
  void (*onRecordDuration)(int64_t duration, ZELSDKPlayerHandle* player, void* context);
  void (*onDataStatistics)(int64_t bytes, double bytesPerSecond, ZELSDKPlayerHandle* player, void* context);
  void (*onQualityChanged)(int32_t quality, ZELSDKPlayerHandle* player, void* context);
  void (*onTalkState)(int32_t talkState, int32_t code, ZELSDKPlayerHandle* player, void* context);
} ZELSDKPlayerCallbacks;

/* Creates a handle for one channel (counted from 1) of the device named by
 * its QR code, or by its MAC when the QR code is empty; talkFlag is handed
 * to every talk start. NULL when the instance is NULL or not live
 * (destroyed, or never given out). */
ZELSDK_API ZELSDKPlayerHandle* ZELSDKCreatePlayer(ZELSDKInstance* instance, const char* qrCode, const char* mac,
                                                  int channelId, int talkFlag);
/* Stops the reports and frees the handle: -1 for NULL, else 0. Returns
 * only after a callback of this handle that is running has returned; from
 * inside one of this handle's own callbacks it returns -1 and frees
 * nothing. A running play is stopped as ZELSDKPlayerStopPlay stops it,
 * but without its report of ZELSDK_PLAY_STATE_STOPPED: the callbacks are
 * gone first. */
ZELSDK_API int32_t ZELSDKDestroyPlayer(ZELSDKPlayerHandle* player);
/* Replaces all eight callbacks and the context at once: a report reads
 * either the old set or the new one, never a mix. -1 for NULL, else 0. */
ZELSDK_API int32_t ZELSDKPlayerSetCallbackContext(ZELSDKPlayerHandle* player, ZELSDKPlayerCallbacks callbacks,
                                                  void* context);
/* Starts live view: url from ZELSDKGetStreamRequestUrl, the device's relay
 * and streaming versions as the cloud gives them, the resolution, and the
 * native window (an X11 Window id cast to a pointer on Linux). The outcome
 * arrives through onPlayState. A NULL handle is ignored. A NULL window
 * plays without a picture. A window the display has no window for (an id
 * that is not, or no longer, an X11 window of the display named by
 * DISPLAY) starts nothing: onPlayState (ZELSDK_PLAY_STATE_FAILED,
 * ZELSDK_FINISH_REASON_OTHER, ZELSDK_ERR_WINDOW_UNUSABLE) arrives on the
 * caller's thread before the call returns. */
ZELSDK_API void ZELSDKPlayerStartPlay(ZELSDKPlayerHandle* player, const char* url, const char* relayVersion,
                                      const char* streamingVersion, int resolution, void* window);
/* Starts playback of [startTime, endTime] (milliseconds since 1970-01-01
 * UTC; ZELSDKPlaybackEvent gives seconds) with the recording types of the
 * search; typeMode 1 reduces the types to 1 and 2. A NULL handle is
 * ignored; the window as for ZELSDKPlayerStartPlay. */
ZELSDK_API void ZELSDKPlayerStartPlayback(ZELSDKPlayerHandle* player, const char* url, const char* relayVersion,
                                          const char* streamingVersion, int64_t startTime, int64_t endTime,
                                          const int* eventTypes, int eventTypeCount, int typeMode, void* window);
/* The window's size or content changed: -1 without a player, else 0. */
ZELSDK_API int32_t ZELSDKPlayerWindowSizeChanged(ZELSDKPlayerHandle* player);
ZELSDK_API int32_t ZELSDKPlayerWindowRefreshPaint(ZELSDKPlayerHandle* player);
/* Takes a JPEG picture to path ("" lets the library name the file); the
 * result arrives through onSnapshotResult. -1 without a player, else 0. */
ZELSDK_API int32_t ZELSDKPlayerSnapshot(ZELSDKPlayerHandle* player, const char* path);
/* Starts recording to an MP4 file under the folder path (the last call of
 * any handle sets the folder for all); the file arrives through
 * onRecordState. -1 without a player (nothing stored), else 0. */
ZELSDK_API int32_t ZELSDKPlayerStartRecord(ZELSDKPlayerHandle* player, const char* path);
ZELSDK_API int32_t ZELSDKPlayerStopRecord(ZELSDKPlayerHandle* player);
/* Pause, resume, seek (absolute milliseconds since 1970-01-01 UTC; a time
 * on another day than the play's start is clamped to the end of that day)
 * and speed (numerator/denominator, both above 0):
 * -1 without a player, else the player's success as 1 or 0. A speed with a
 * numerator or denominator of 0 or less gives 0 and changes nothing. A
 * seek after the end of the played range (a time clamped to the end of
 * its day included) gives 1, and the play then ends with onPlayState
 * (ZELSDK_PLAY_STATE_FAILED, ZELSDK_FINISH_REASON_OTHER,
 * ZELSDK_ERR_SEEK_BEYOND_END), where playing to the end gives
 * (ZELSDK_PLAY_STATE_FINISHED, ZELSDK_FINISH_REASON_NONE, 1). */
ZELSDK_API int32_t ZELSDKPlayerPause(ZELSDKPlayerHandle* player);
ZELSDK_API int32_t ZELSDKPlayerResume(ZELSDKPlayerHandle* player);
ZELSDK_API int32_t ZELSDKPlayerSeek(ZELSDKPlayerHandle* player, int64_t time);
ZELSDK_API int32_t ZELSDKPlayerSetSpeed(ZELSDKPlayerHandle* player, int numerator, int denominator);
/* Stops the play, then calls onPlayState (ZELSDK_PLAY_STATE_STOPPED,
 * ZELSDK_FINISH_REASON_STOPPED, 0) on this thread when it is set, once per
 * call. -1 for NULL; 0 also when there is no player. Once
 * it returns, no callback of the stopped play runs: one running on another
 * thread is waited for (from inside this handle's own callback, only the
 * others), and the handle's next callback belongs to its next start
 * (ZELSDKPlayerStartPlay, ZELSDKPlayerStartPlayback or
 * ZELSDKPlayerStartTalk). */
ZELSDK_API int32_t ZELSDKPlayerStopPlay(ZELSDKPlayerHandle* player);
/* Starts talk with the device over url in a ZELSDK_TALK_MODE_...; the
 * lists are the sampling rates in Hz of the device's microphone and speaker. The outcome arrives
 * through onTalkState. -1 without a player, else 0. */
ZELSDK_API int32_t ZELSDKPlayerStartTalk(ZELSDKPlayerHandle* player, const char* url, int mode,
                                         const int* microphoneRates, int microphoneRateCount, const int* speakerRates,
                                         int speakerRateCount);
/* Stops talk and restores the volume talk lowered: -1 without a player. */
ZELSDK_API int32_t ZELSDKPlayerStopTalk(ZELSDKPlayerHandle* player);
/* Fish-eye display mode ZELSDK_FISHEYE_MODE_360D to
 * ZELSDK_FISHEYE_MODE_HORIZONTAL_CUT: -1 without a player or out of range. */
ZELSDK_API int32_t ZELSDKPlayerSetDisplayMode(ZELSDKPlayerHandle* player, int mode);
/* Decoding for the next start, a ZELSDK_DECODE_MODE_...: -1 for NULL or
 * another mode (the stored mode stays). */
ZELSDK_API int32_t ZELSDKPlayerSetDecodeMode(ZELSDKPlayerHandle* player, int mode);
/* Playback volume, 0.0 to 1.0: -1 without a player or outside that range
 * (NaN included; the volume stays as it was), else 0. */
ZELSDK_API int32_t ZELSDKPlayerSetVolume(ZELSDKPlayerHandle* player, float volume);

/* ---- The library's result codes ---------------------------------------- */

/* The codes of the library's own failures that a response, a player
 * callback or an export's return can carry. Codes outside this list come
 * from the platform, the devices or the answer reader. */
enum {
  ZELSDK_OK = 0,
  /* Gateway and its services (-6000xx). */
  /* no service bears the request's service key */
  ZELSDK_ERR_SERVICE_NOT_FOUND = -600000, /* kErrServiceNotFound */
  /* the service does not accept this kind of request */
  ZELSDK_ERR_UNSUPPORTED_REQUEST = -600001, /* kErrUnsupportedRequest */
  /* the request names no device key or target */
  ZELSDK_ERR_NO_REQUEST_TARGET = -600002, /* kErrNoRequestTarget */
  /* the response has no body */
  ZELSDK_ERR_EMPTY_RESPONSE_BODY = -600003, /* kErrEmptyResponseBody */
  /* the body is not valid JSON, or a JSON value was discarded */
  ZELSDK_ERR_INVALID_JSON = -600004, /* kErrInvalidJson */
  /* the response lacks an expected member or has a wrong type */
  ZELSDK_ERR_MALFORMED_RESPONSE = -600005, /* kErrMalformedResponse */
  /* the service that should complete the request is gone */
  ZELSDK_ERR_SERVICE_GONE = -600007, /* kErrServiceGone */
  /* no device context could be had for the request's key */
  ZELSDK_ERR_NO_DEVICE_CONTEXT = -600008, /* kErrNoDeviceContext */
  /* the request was cancelled or can never be dispatched */
  ZELSDK_ERR_REQUEST_CANCELLED = -600009, /* kErrRequestCancelled */
  /* the request body is not valid UTF-8 and was not sent */
  ZELSDK_ERR_BODY_NOT_UTF8 = -600010, /* kErrBodyNotUtf8 */
  /* Network layer: runners, transports, HTTP and CoAP clients (-6001xx). */
  /* no network runner could be started, or option unsupported */
  ZELSDK_ERR_NO_NETWORK_RUNNER = -600101, /* kErrNoNetworkRunner */
  /* a name lookup is pending */
  ZELSDK_ERR_LOOKUP_PENDING = -600102, /* kErrLookupPending */
  /* the connection or read timed out */
  ZELSDK_ERR_TIMED_OUT = -600103, /* kErrTimedOut */
  /* nothing to read now, or an exchange is already running */
  ZELSDK_ERR_WOULD_BLOCK = -600104, /* kErrWouldBlock */
  /* a socket, buffer event or TLS layer could not be set up */
  ZELSDK_ERR_TRANSPORT_SETUP = -600105, /* kErrTransportSetup */
  /* the name lookup failed or gave no usable address */
  ZELSDK_ERR_NAME_RESOLUTION = -600106, /* kErrNameResolution */
  /* the connection failed and no further address is left */
  ZELSDK_ERR_CONNECT_FAILED = -600107, /* kErrConnectFailed */
  /* the TLS handshake failed */
  ZELSDK_ERR_TLS_HANDSHAKE = -600108, /* kErrTlsHandshake */
  /* the bytes could not be sent or queued */
  ZELSDK_ERR_SEND_FAILED = -600109, /* kErrSendFailed */
  /* the received bytes could not be read or buffered */
  ZELSDK_ERR_RECEIVE_FAILED = -600110, /* kErrReceiveFailed */
  /* the peer closed or reset the connection */
  ZELSDK_ERR_CONNECTION_CLOSED = -600111, /* kErrConnectionClosed */
  /* the connection failed while it was being set up */
  ZELSDK_ERR_CONNECT_SETUP = -600112, /* kErrConnectSetup */
  /* the buffer has no room */
  ZELSDK_ERR_BUFFER_FULL = -600113, /* kErrBufferFull */
  /* the client is not connected or already closed */
  ZELSDK_ERR_NOT_CONNECTED = -600114, /* kErrNotConnected */
  /* no local socket could be bound */
  ZELSDK_ERR_BIND_FAILED = -600115, /* kErrBindFailed */
  /* the chunked body could not be buffered */
  ZELSDK_ERR_CHUNKED_BODY = -600116, /* kErrChunkedBody */
  /* the open connection broke */
  ZELSDK_ERR_CONNECTION_BROKEN = -600117, /* kErrConnectionBroken */
  /* the response was rejected */
  ZELSDK_ERR_RESPONSE_REJECTED = -600119, /* kErrResponseRejected */
  /* the transport cannot adopt or give up a UDP socket */
  ZELSDK_ERR_NO_SOCKET_HANDOVER = -600120, /* kErrNoSocketHandover */
  /* the UDT socket could not be created */
  ZELSDK_ERR_UDT_SOCKET = -600121, /* kErrUdtSocket */
  /* the UDT options could not be set */
  ZELSDK_ERR_UDT_OPTIONS = -600122, /* kErrUdtOptions */
  /* the UDT socket could not be bound to the UDP socket */
  ZELSDK_ERR_UDT_BIND = -600123, /* kErrUdtBind */
  /* the UDT connect failed */
  ZELSDK_ERR_UDT_CONNECT = -600124, /* kErrUdtConnect */
  /* the client has no transport, context or data to work on */
  ZELSDK_ERR_NO_TRANSPORT = -600126, /* kErrNoTransport */
  /* the host or port is not valid */
  ZELSDK_ERR_INVALID_ADDRESS = -600127, /* kErrInvalidAddress */
  /* the connection was lost */
  ZELSDK_ERR_CONNECTION_LOST = -600130, /* kErrConnectionLost */
  /* the client's network runner does not exist */
  ZELSDK_ERR_RUNNER_NOT_FOUND = -600132, /* kErrRunnerNotFound */
  /* the client has no socket */
  ZELSDK_ERR_NO_SOCKET = -600133, /* kErrNoSocket */
  /* the local address cannot be read */
  ZELSDK_ERR_LOCAL_ADDRESS = -600134, /* kErrLocalAddress */
  /* the connection attempt could not be started */
  ZELSDK_ERR_CONNECT_START = -600135, /* kErrConnectStart */
  /* an event or timer could not be created */
  ZELSDK_ERR_EVENT_CREATE = -600136, /* kErrEventCreate */
  /* the name lookup timed out */
  ZELSDK_ERR_LOOKUP_TIMED_OUT = -600137, /* kErrLookupTimedOut */
  /* the address family is neither IPv4 nor IPv6 */
  ZELSDK_ERR_ADDRESS_FAMILY = -600138, /* kErrAddressFamily */
  /* the network is down or unreachable, or the link aborted */
  ZELSDK_ERR_NETWORK_DOWN = -600139, /* kErrNetworkDown */
  /* the HTTP status is not a success */
  ZELSDK_ERR_HTTP_STATUS = -600142, /* kErrHttpStatus */
  /* the client has no transport context */
  ZELSDK_ERR_NO_CONTEXT = -600143, /* kErrNoContext */
  /* received bytes were left unconsumed too long */
  ZELSDK_ERR_DATA_UNCONSUMED = -600146, /* kErrDataUnconsumed */
  /* the peer sent nothing for longer than the read time-out */
  ZELSDK_ERR_PEER_SILENT = -600150, /* kErrPeerSilent */
  /* a buffer could not be initialised */
  ZELSDK_ERR_BUFFER_INIT = -600151, /* kErrBufferInit */
  /* the runner pool is stopped */
  ZELSDK_ERR_POOL_STOPPED = -600152, /* kErrPoolStopped */
  /* the CoAP peer answered with a client or server error */
  ZELSDK_ERR_COAP_ERROR_ANSWER = -600153, /* kErrCoapErrorAnswer */
  /* a request line or header would hold CR, LF or NUL */
  ZELSDK_ERR_UNSAFE_REQUEST_TEXT = -600154, /* kErrUnsafeRequestText */
  /* the response body exceeds the size limit */
  ZELSDK_ERR_HTTP_BODY_TOO_LARGE = -600155, /* kErrHttpBodyTooLarge */
  /* the CoAP peer reset the request: it would not or could not take it */
  ZELSDK_ERR_COAP_RESET = -600156, /* kErrCoapReset */
  /* a chunk size line has no hexadecimal size or one above 2^31 - 1 */
  ZELSDK_ERR_HTTP_CHUNK_SIZE = -600157, /* kErrHttpChunkSize */
  /* QUIC draft-18 engine (-6005xx). */
  /* a QUIC packet, frame or message is cut short or its lengths disagree */
  ZELSDK_ERR_QUIC_TRUNCATED = -600501, /* kErrQuicTruncated */
  /* a QUIC packet, frame or message holds a value it may not hold */
  ZELSDK_ERR_QUIC_MALFORMED = -600502, /* kErrQuicMalformed */
  /* the QUIC version is not draft-18, or the peer offers no draft-18 */
  ZELSDK_ERR_QUIC_VERSION = -600503, /* kErrQuicVersion */
  /* a QUIC frame type is unknown or not allowed in its packet */
  ZELSDK_ERR_QUIC_FRAME_TYPE = -600504, /* kErrQuicFrameType */
  /* a QUIC packet could not be unprotected */
  ZELSDK_ERR_QUIC_DECRYPT = -600505, /* kErrQuicDecrypt */
  /* a TLS handshake message is malformed or out of order */
  ZELSDK_ERR_QUIC_TLS_MESSAGE = -600506, /* kErrQuicTlsMessage */
  /* the QUIC handshake failed: the ends do not agree */
  ZELSDK_ERR_QUIC_HANDSHAKE = -600507, /* kErrQuicHandshake */
  /* the peer's TLS Finished does not verify */
  ZELSDK_ERR_QUIC_FINISHED = -600508, /* kErrQuicFinished */
  /* the random source failed */
  ZELSDK_ERR_QUIC_RANDOM = -600509, /* kErrQuicRandom */
  /* the Initial packets' cipher suite is not in the context's list */
  ZELSDK_ERR_QUIC_SUITE_MISSING = -600510, /* kErrQuicSuiteMissing */
  /* the key exchange's settings are empty or not valid numbers */
  ZELSDK_ERR_QUIC_KEY_EXCHANGE_SETTINGS = -600511, /* kErrQuicKeyExchangeSettings */
  /* the datagram array or output buffer has no room */
  ZELSDK_ERR_QUIC_NO_ROOM = -600512, /* kErrQuicNoRoom */
  /* the QUIC handshake did not complete within its time-out */
  ZELSDK_ERR_QUIC_HANDSHAKE_TIMEOUT = -600513, /* kErrQuicHandshakeTimeout */
  /* the QUIC packet was ignored */
  ZELSDK_ERR_QUIC_PACKET_IGNORED = -600514, /* kErrQuicPacketIgnored */
  /* the QUIC transport parameters are malformed */
  ZELSDK_ERR_QUIC_TRANSPORT_PARAMETERS = -600515, /* kErrQuicTransportParameters */
  /* a QUIC key derivation or cipher operation failed */
  ZELSDK_ERR_QUIC_CRYPTO = -600516, /* kErrQuicCrypto */
  /* the QUIC stream is not open, already open, or its side was reset */
  ZELSDK_ERR_QUIC_STREAM_STATE = -600517, /* kErrQuicStreamState */
  /* the QUIC peer sent beyond the credit it was given */
  ZELSDK_ERR_QUIC_FLOW_CONTROL = -600518, /* kErrQuicFlowControl */
  /* nothing arrived on the QUIC connection for its idle time-out */
  ZELSDK_ERR_QUIC_IDLE_TIMEOUT = -600519, /* kErrQuicIdleTimeout */
  /* the QUIC connection was closed by this end */
  ZELSDK_ERR_QUIC_CLOSED = -600520, /* kErrQuicClosed */
  /* the QUIC peer closed the connection */
  ZELSDK_ERR_QUIC_CLOSED_BY_PEER = -600521, /* kErrQuicClosedByPeer */
  /* the QUIC peer reset the connection statelessly */
  ZELSDK_ERR_QUIC_STATELESS_RESET = -600522, /* kErrQuicStatelessReset */
  /* P2P context, services and protocols (-6002xx). */
  /* the P2P service kind is not one of the five kinds, or a punch packet
   * could not be sent or came for an unknown port */
  ZELSDK_ERR_P2P_UNKNOWN_SERVICE_KIND = -600201, /* kErrP2PUnknownServiceKind */
  /* the P2P protocol refused the HTTP status of an answer */
  ZELSDK_ERR_P2P_HTTP_STATUS = -600202, /* kErrP2PHttpStatus */
  /* the P2P service did not connect within its time-out */
  ZELSDK_ERR_P2P_CONNECT_TIMEOUT = -600203, /* kErrP2PConnectTimeout */
  /* a P2P reply is not JSON or lacks a numeric error_code, the share
   * information is not JSON, or a signalling body could not be built */
  ZELSDK_ERR_P2P_REPLY_NOT_JSON = -600205, /* kErrP2PReplyNotJson */
  /* the P2P server information is incomplete, or the change is refused */
  ZELSDK_ERR_P2P_SERVER_INFO_INCOMPLETE = -600206, /* kErrP2PServerInfoIncomplete */
  /* the P2P protocol's answer has no response record */
  ZELSDK_ERR_P2P_NO_RESPONSE = -600208, /* kErrP2PNoResponse */
  /* client or server information, the protocol or an object is missing */
  ZELSDK_ERR_P2P_MISSING_OBJECT = -600210, /* kErrP2PMissingObject */
  /* the device refused the stream request's credentials twice */
  ZELSDK_ERR_P2P_STREAM_AUTH_REFUSED = -600213, /* kErrP2PStreamAuthRefused */
  /* the relay control request was not written whole */
  ZELSDK_ERR_P2P_RELAY_CONTROL_NOT_SENT = -600229, /* kErrP2PRelayControlNotSent */
  /* the relay stream client could not be made or opened */
  ZELSDK_ERR_P2P_RELAY_STREAM_OPEN = -600204, /* kErrP2PRelayStreamOpen */
  /* the relay said the stream is gone (410) and no new one came in time */
  ZELSDK_ERR_P2P_RELAY_GONE = -600225, /* kErrP2PRelayGone */
  /* the platform placed the stream on a relay of another version */
  ZELSDK_ERR_P2P_RELAY_VERSION_MISMATCH = -600233, /* kErrP2PRelayVersionMismatch */
  /* the Digest credential scramble settings are empty */
  ZELSDK_ERR_DIGEST_NO_SCRAMBLE = -600234, /* kErrDigestNoScramble */
  /* the STUN answer is not a binding success with a mapped address */
  ZELSDK_ERR_STUN_NO_MAPPED_ADDRESS = -600235, /* kErrStunNoMappedAddress */
  /* Hole punching (-6002xx). */
  /* a punch SYN or ACK could not be sent */
  ZELSDK_ERR_P2P_PUNCH_SEND_FAILED = -600209, /* kErrP2PPunchSendFailed */
  /* the peer's WAN address is not known, so there is nothing to punch */
  ZELSDK_ERR_P2P_NO_PEER_WAN_ADDRESS = -600218, /* kErrP2PNoPeerWanAddress */
  /* the hole-punching protocol has no variable block */
  ZELSDK_ERR_P2P_NO_STUN_VARIABLES = -600219, /* kErrP2PNoStunVariables */
  /* the socket for an origin punch send is missing */
  ZELSDK_ERR_P2P_NO_ORIGIN_SOCKET = -600220, /* kErrP2PNoOriginSocket */
  /* the socket for a high-TTL punch send is missing */
  ZELSDK_ERR_P2P_NO_HIGH_TTL_SOCKET = -600221, /* kErrP2PNoHighTtlSocket */
  /* the socket for a low-TTL punch send is missing */
  ZELSDK_ERR_P2P_NO_LOW_TTL_SOCKET = -600222, /* kErrP2PNoLowTtlSocket */
  /* the socket for a punch ACK is missing */
  ZELSDK_ERR_P2P_NO_ACK_SOCKET = -600223, /* kErrP2PNoAckSocket */
  /* a punch packet arrived on a socket the punch does not know */
  ZELSDK_ERR_P2P_UNKNOWN_PUNCH_SOCKET = -600224, /* kErrP2PUnknownPunchSocket */
  /* the peer addresses were not exchanged within the time-out */
  ZELSDK_ERR_P2P_PEER_ADDRESS_TIMEOUT = -600226, /* kErrP2PPeerAddressTimeout */
  /* the device did not confirm punch readiness within the time-out */
  ZELSDK_ERR_P2P_PUNCH_READY_TIMEOUT = -600227, /* kErrP2PPunchReadyTimeout */
  /* the punched descriptor could not be taken from its socket */
  ZELSDK_ERR_P2P_PUNCH_DETACH = -600230, /* kErrP2PPunchDetach */
  /* the punch socket's local address is IPv6, unreadable or has port 0 */
  ZELSDK_ERR_P2P_LOCAL_ADDRESS = -600236, /* kErrP2PLocalAddress */
  /* LAN and multicast pipes. */
  /* a multicast frame does not begin with \"$\" or exceeds the frame buffer */
  ZELSDK_ERR_P2P_MULTICAST_FRAME = -600231, /* kErrP2PMulticastFrame */
  /* the carrier answered an HTTP response in a stage that expects none */
  ZELSDK_ERR_P2P_UNEXPECTED_ANSWER = -600212, /* kErrP2PUnexpectedAnswer */
  /* Network pipe manager (-6003xx). */
  /* the pipe manager thread could not be started, or is not idle */
  ZELSDK_ERR_PIPE_MANAGER_START = -600301, /* kErrPipeManagerStart */
  /* the pipe request allows no connection kind */
  ZELSDK_ERR_NO_CONNECTION_KIND = -600302, /* kErrNoConnectionKind */
  /* the pipe ended without reporting a result */
  ZELSDK_ERR_PIPE_ENDED_UNREPORTED = -600305, /* kErrPipeEndedUnreported */
  /* no pipe could be created or set up for the request */
  ZELSDK_ERR_NO_PIPE = -600306, /* kErrNoPipe */
  /* the protocol version is unknown, or the record to report is missing */
  ZELSDK_ERR_PIPE_NOTHING_TO_USE = -600307, /* kErrPipeNothingToUse */
  /* the device's relay version supports no kind the request allows */
  ZELSDK_ERR_RELAY_VERSION_UNSUPPORTED = -600308, /* kErrRelayVersionUnsupported */
  /* the pipe request lacks its stream or device record */
  ZELSDK_ERR_MISSING_PIPE_RECORD = -600309, /* kErrMissingPipeRecord */
  /* the local NAT type is not known yet, so no hole punch is tried */
  ZELSDK_ERR_NAT_TYPE_UNKNOWN = -600310, /* kErrNatTypeUnknown */
  /* UPnP port mapping (-6004xx). */
  /* the UPnP worker thread could not be started */
  ZELSDK_ERR_UPNP_THREAD = -600400, /* kErrUPnPThread */
  /* a UPnP port is above 65535, or the gateway refused both mapping forms */
  ZELSDK_ERR_UPNP_MAPPING_FAILED = -600401, /* kErrUPnPMappingFailed */
  /* a stale UPnP port mapping could not be deleted */
  ZELSDK_ERR_UPNP_STALE_DELETE = -600402, /* kErrUPnPStaleDelete */
  /* no UPnP gateway is ready for a port mapping */
  ZELSDK_ERR_UPNP_NOT_READY = -600403, /* kErrUPnPNotReady */
  /* the UPnP worker can only start from its initial state */
  ZELSDK_ERR_UPNP_NOT_IDLE = -600404, /* kErrUPnPNotIdle */
  /* the UPnP mapping name is empty */
  ZELSDK_ERR_UPNP_EMPTY_NAME = -600405, /* kErrUPnPEmptyName */
  /* the UPnP manager has no UPnP object */
  ZELSDK_ERR_UPNP_NO_OBJECT = -600406, /* kErrUPnPNoObject */
  /* ICMP TTL probe (-6002xx numbers the probe's callers know). */
  /* the TTL probe has no callback, or its target is not an IPv4 address */
  ZELSDK_ERR_ICMP_BAD_TARGET = -600215, /* kErrIcmpBadTarget */
  /* the TTL probe's precise phase has no target */
  ZELSDK_ERR_ICMP_NO_TARGET = -600217, /* kErrIcmpNoTarget */
  /* Device media transport (-6007xx). */
  /* no device business could take the session */
  ZELSDK_ERR_NO_DEVICE_BUSINESS = -600701, /* kErrNoDeviceBusiness */
  /* the device did not answer a command in time */
  ZELSDK_ERR_DEVICE_RESPONSE_TIMEOUT = -600702, /* kErrDeviceResponseTimeout */
  /* the device refused the stream's credentials */
  ZELSDK_ERR_STREAM_AUTH_FAILED = -600707, /* kErrStreamAuthFailed */
  /* the session's start could not be sent to the device */
  ZELSDK_ERR_SESSION_START_FAILED = -600710, /* kErrSessionStartFailed */
  /* the device or stream server refused the stream (reason 1) */
  ZELSDK_ERR_STREAM_REFUSED1 = -600711, /* kErrStreamRefused1 */
  /* the device or stream server refused the stream (reason 2) */
  ZELSDK_ERR_STREAM_REFUSED2 = -600712, /* kErrStreamRefused2 */
  /* the device or stream server refused the stream (reason 3) */
  ZELSDK_ERR_STREAM_REFUSED3 = -600713, /* kErrStreamRefused3 */
  /* the device or stream server refused the stream (reason 4) */
  ZELSDK_ERR_STREAM_REFUSED4 = -600714, /* kErrStreamRefused4 */
  /* the device or stream server refused the stream (reason 5) */
  ZELSDK_ERR_STREAM_REFUSED5 = -600715, /* kErrStreamRefused5 */
  /* the device or stream server refused the stream (reason 6) */
  ZELSDK_ERR_STREAM_REFUSED6 = -600716, /* kErrStreamRefused6 */
  /* the device or stream server refused the stream (reason 7) */
  ZELSDK_ERR_STREAM_REFUSED7 = -600717, /* kErrStreamRefused7 */
  /* the stream server answered status 432 */
  ZELSDK_ERR_STREAM_STATUS432 = -600726, /* kErrStreamStatus432 */
  /* the stream server refused the playback (status 433) */
  ZELSDK_ERR_PLAYBACK_REFUSED = -600727, /* kErrPlaybackRefused */
  /* the stream's key exchange, encryption or decryption failed */
  ZELSDK_ERR_STREAM_CIPHER = -600721, /* kErrStreamCipher */
  /* the MULTITRANS stream could not be parsed */
  ZELSDK_ERR_MULTITRANS_UNPARSABLE = -600729, /* kErrMultitransUnparsable */
  /* the stream or one of its JSON bodies could not be parsed */
  ZELSDK_ERR_STREAM_UNPARSABLE = -600734, /* kErrStreamUnparsable */
  /* the pipe manager refused the pipe request */
  ZELSDK_ERR_PIPE_REQUEST_FAILED = -600738, /* kErrPipeRequestFailed */
  /* the session could not be moved to a relay business */
  ZELSDK_ERR_RELAY_SWITCH_FAILED = -600740, /* kErrRelaySwitchFailed */
  /* the stream server answered an unexpected status */
  ZELSDK_ERR_STREAM_STATUS_OTHER = -600742, /* kErrStreamStatusOther */
  /* the device's start answer lacked the session id or stream descriptions */
  ZELSDK_ERR_START_ANSWER_MALFORMED = -600741, /* kErrStartAnswerMalformed */
  /* the pipe of a paused playback broke; it is not rebuilt */
  ZELSDK_ERR_PAUSED_PLAYBACK_BROKEN = -600743, /* kErrPausedPlaybackBroken */
  /* Why the device ended a stream (its stream_finish reasons). */
  /* the device ended the stream: permission denied */
  ZELSDK_ERR_STREAM_PERMISSION_DENIED = -600718, /* kErrStreamPermissionDenied */
  /* the device ended the stream: its password changed */
  ZELSDK_ERR_DEVICE_PASSWORD_CHANGED = -600723, /* kErrDevicePasswordChanged */
  /* the device ended the stream: its media encryption changed */
  ZELSDK_ERR_MEDIA_ENCRYPT_CHANGED = -600724, /* kErrMediaEncryptChanged */
  /* the device ended the stream: the relay lifetime expired */
  ZELSDK_ERR_RELAY_LIFETIME_EXPIRED = -600728, /* kErrRelayLifetimeExpired */
  /* the device ended the stream: the channel is busy */
  ZELSDK_ERR_CHANNEL_BUSY = -600735, /* kErrChannelBusy */
  /* the device ended the stream: it was unbound */
  ZELSDK_ERR_DEVICE_UNBOUND = -600736, /* kErrDeviceUnbound */
  /* the device ended the stream: the trust was cancelled */
  ZELSDK_ERR_TRUST_CANCELLED = -600737, /* kErrTrustCancelled */
  /* the device ended the stream: its time expired */
  ZELSDK_ERR_STREAM_TIME_EXPIRED = -600744, /* kErrStreamTimeExpired */
  /* the pipe could not be restarted for a resolution change */
  ZELSDK_ERR_RESOLUTION_RESTART_FAILED = -600739, /* kErrResolutionRestartFailed */
  /* Stream server statuses, media containers (-6008xx). */
  /* the P2P pipe broke; the sessions move to a relay pipe */
  ZELSDK_ERR_MOVED_TO_RELAY = -600803, /* kErrMovedToRelay */
  /* the stream server answered status 404 */
  ZELSDK_ERR_STREAM_NOT_FOUND = -600804, /* kErrStreamNotFound */
  /* the stream server answered status 401 */
  ZELSDK_ERR_STREAM_UNAUTHORIZED = -600806, /* kErrStreamUnauthorized */
  /* the stream server answered status 503 */
  ZELSDK_ERR_STREAM_UNAVAILABLE = -600807, /* kErrStreamUnavailable */
  /* the stream server answered status 429, or the device is overloaded */
  ZELSDK_ERR_STREAM_TOO_MANY_REQUESTS = -600808, /* kErrStreamTooManyRequests */
  /* the stream server answered status 500 */
  ZELSDK_ERR_STREAM_SERVER_ERROR = -600809, /* kErrStreamServerError */
  /* the demultiplexer failed or has no input or output */
  ZELSDK_ERR_DEMUX = -600815, /* kErrDemux */
  /* Player engine stages. */
  /* a processing chain of the player failed */
  ZELSDK_ERR_PROCESSING_FAILED = -600822, /* kErrProcessingFailed */
  /* a played program has no render handle */
  ZELSDK_ERR_NO_RENDER_HANDLE = -600826, /* kErrNoRenderHandle */
  /* a decoder ended by itself while the program played */
  ZELSDK_ERR_DECODER_ENDED = -600829, /* kErrDecoderEnded */
  /* the talk audio capture failed and could not be restarted */
  ZELSDK_ERR_TALK_CAPTURE = -600818, /* kErrTalkCapture */
  /* the recording holds nothing worth keeping */
  ZELSDK_ERR_RECORDING_TOO_SHORT = -600864, /* kErrRecordingTooShort */
  /* the display has no window of the given id */
  ZELSDK_ERR_WINDOW_UNUSABLE = -600830, /* kErrWindowUnusable */
  /* a seek asked for a time after the end of the played range */
  ZELSDK_ERR_SEEK_BEYOND_END = -600831, /* kErrSeekBeyondEnd */
  /* Recording files of the player engine. */
  /* the recording file could not be opened */
  ZELSDK_ERR_RECORD_FILE_OPEN = -600820, /* kErrRecordFileOpen */
  /* the raw-frame file writer failed */
  ZELSDK_ERR_RAW_WRITER_FAILED = -600821, /* kErrRawWriterFailed */
  /* the recording address was refused */
  ZELSDK_ERR_RECORD_ADDRESS = -600828, /* kErrRecordAddress */
  /* the raw-frame file writer found the disk full */
  ZELSDK_ERR_RAW_WRITER_DISK_FULL = -600866, /* kErrRawWriterDiskFull */
  /* Player engine sources, decoding and snapshot image files. */
  /* the media operation failed: no frame, path or data, or the source did not start */
  ZELSDK_ERR_MEDIA_OPERATION_FAILED = -600801, /* kErrMediaOperationFailed */
  /* the frame's pixel format is unset or not the one the writer needs */
  ZELSDK_ERR_IMAGE_PIXEL_FORMAT = -600819, /* kErrImagePixelFormat */
  /* a hardware frame could not be copied into a software frame */
  ZELSDK_ERR_IMAGE_SAMPLE_COPY = -600823, /* kErrImageSampleCopy */
  /* the image conversion or encoding failed */
  ZELSDK_ERR_IMAGE_CONVERT = -600824, /* kErrImageConvert */
  /* the disk is full */
  ZELSDK_ERR_IMAGE_DISK_FULL = -600865, /* kErrImageDiskFull */
  /* a hardware frame cannot be converted directly */
  ZELSDK_ERR_IMAGE_NO_DIRECT_CONVERT = -600867, /* kErrImageNoDirectConvert */
  /* the image file could not be written */
  ZELSDK_ERR_IMAGE_WRITE = -600868, /* kErrImageWrite */
  /* Business players. */
  /* the media is still playing and cannot be started again */
  ZELSDK_ERR_MEDIA_STILL_PLAYING = -600813, /* kErrMediaStillPlaying */
  /* The muxers' output failure keeps the seven digits that callers test for. */
  /* the muxer's output cannot be started or written */
  ZELSDK_ERR_MUX_OUTPUT = -6000816, /* kErrMuxOutput */
  /* LAN discovery (-6017xx). */
  /* every LAN discovery probe that was started failed */
  ZELSDK_ERR_ALL_DISCOVERY_PROBES_FAILED = -601701, /* kErrAllDiscoveryProbesFailed */
};

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELCLOUDSDK_H */
