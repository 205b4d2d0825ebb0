/*
 * A small tour of the ZELCloudSDK C interface: create an instance, give it
 * the access-key pair from ZELSIM_ACCESS_KEY / ZELSIM_SECRET_KEY, add a
 * region, list the root regions and the devices, and search the recordings
 * of the first listed camera on one day, printing each result. Every call
 * answers on the library's own thread, so the program waits for each answer
 * before it goes on.
 *
 *   zel_example [yyyyMMdd]    (the day to search; default 20240305)
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ZELCloudSDK.h"

typedef struct Answer Answer;
typedef void (*Printer)(Answer* answer, const ZELSDKResponse* response);

struct Answer {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int done;
  int32_t code;
  Printer print;
  /* The camera whose recordings are searched, picked from the device
   * list. */
  int haveCamera;
  ZELSDKDevice camera;
};

static void printRegion(const ZELSDKRegion* region) {
  printf("  region %-16s %-24s level %d order %d parent \"%s\" devices %d (%d online)\n", region->regionId,
         region->regionName, region->regionLevel, region->order, region->parentId, region->totalDevNum,
         region->totalDevOnlineNum);
}

static void printAddedRegion(Answer* answer, const ZELSDKResponse* response) {
  (void)answer;
  printRegion((const ZELSDKRegion*)response->data);
}

static void printRegionList(Answer* answer, const ZELSDKResponse* response) {
  const ZELSDKList* list = (const ZELSDKList*)response->data;
  const ZELSDKRegion* regions = (const ZELSDKRegion*)list->items;
  int32_t i;
  (void)answer;
  printf("  %d regions\n", list->count);
  for (i = 0; i < list->count; ++i) printRegion(&regions[i]);
}

/* Prints the devices and keeps the first camera: the data lives only
 * during the callback, so the record is copied. */
static void printDeviceList(Answer* answer, const ZELSDKResponse* response) {
  const ZELSDKList* list = (const ZELSDKList*)response->data;
  const ZELSDKDevice* devices = (const ZELSDKDevice*)list->items;
  int32_t i;
  printf("  %d devices\n", list->count);
  for (i = 0; i < list->count; ++i) {
    const ZELSDKDevice* device = &devices[i];
    printf("  device %-20s %-20s %-4s %-8s %-17s %-15s region \"%s\"\n", device->qrCode, device->deviceName,
           device->deviceType, device->deviceStatus == 1 ? "online" : "offline", device->mac, device->ip,
           device->regionName);
    if (!answer->haveCamera && strcmp(device->deviceType, "IPC") == 0 && device->qrCode[0] != '\0') {
      answer->camera = *device;
      answer->haveCamera = 1;
    }
  }
}

static void printRecordings(Answer* answer, const ZELSDKResponse* response) {
  const ZELSDKList* list = (const ZELSDKList*)response->data;
  const ZELSDKPlaybackEvent* events = (const ZELSDKPlaybackEvent*)list->items;
  int32_t i;
  (void)answer;
  printf("  %d recordings\n", list->count);
  for (i = 0; i < list->count; ++i) {
    printf("  recording %lld..%lld type %d source %d \"%s\"\n", (long long)events[i].startTime,
           (long long)events[i].endTime, events[i].videoType, events[i].sourceType, events[i].sourceName);
  }
}

/* Runs on the library's "ServiceGateway" thread: print while the data is
 * alive, then let main go on. */
static void onAnswer(void* userData, ZELSDKResponse* response) {
  Answer* answer = (Answer*)userData;
  pthread_mutex_lock(&answer->mutex);
  if (response->code == 0 && response->data != NULL && answer->print != NULL) answer->print(answer, response);
  answer->code = response->code;
  answer->done = 1;
  pthread_cond_broadcast(&answer->cond);
  pthread_mutex_unlock(&answer->mutex);
}

static ZELSDKCallback expect(Answer* answer, Printer print) {
  ZELSDKCallback callback;
  memset(answer, 0, sizeof *answer);
  pthread_mutex_init(&answer->mutex, NULL);
  pthread_cond_init(&answer->cond, NULL);
  answer->print = print;
  callback.function = onAnswer;
  callback.userData = answer;
  return callback;
}

/* The answer's code; -2 when none came within 35 seconds (the library's
 * own time-out is 30). */
static int32_t await(const char* what, int32_t requestId, Answer* answer) {
  struct timespec deadline;
  int32_t code = -2;
  printf("%s: request %d\n", what, requestId);
  if (requestId <= 0) return requestId;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 35;
  pthread_mutex_lock(&answer->mutex);
  while (!answer->done && pthread_cond_timedwait(&answer->cond, &answer->mutex, &deadline) == 0) {
  }
  if (answer->done) code = answer->code;
  pthread_mutex_unlock(&answer->mutex);
  printf("%s: %s (code %d)\n", what, code == 0 ? "ok" : "failed", code);
  return code;
}

int main(int argc, char** argv) {
  const char* accessKey = getenv("ZELSIM_ACCESS_KEY");
  const char* secretKey = getenv("ZELSIM_SECRET_KEY");
  /* The simulated platform's cameras recorded on this day. */
  const char* day = argc > 1 ? argv[1] : "20240305";
  ZELSDKInstance* instance;
  Answer answer;
  ZELSDKDevice camera;
  int haveCamera;
  int failures = 0;
  char name[64];

  if (accessKey == NULL || secretKey == NULL) {
    fprintf(stderr, "set ZELSIM_ACCESS_KEY and ZELSIM_SECRET_KEY (./dev.sh sim does)\n");
    return 2;
  }
  instance = ZELSDKCreateInstance();
  if (instance == NULL) {
    fprintf(stderr, "no instance\n");
    return 1;
  }
  if (ZELSDKSetAKSK(instance, accessKey, secretKey) != 0) {
    fprintf(stderr, "the keys were refused\n");
    ZELSDKDestroyInstance(instance);
    return 1;
  }

  snprintf(name, sizeof name, "Example region %ld", (long)time(NULL));
  failures +=
      await("add region", ZELSDKAddRegion(instance, expect(&answer, printAddedRegion), name, 0, ""), &answer) != 0;
  failures += await("root regions", ZELSDKGetPagedRootRegions(instance, expect(&answer, printRegionList), 0, 20, 1),
                    &answer) != 0;
  /* No filter: every device of the project, first page. */
  failures +=
      await("devices", ZELSDKGetDeviceListInProjectApplication(instance, expect(&answer, printDeviceList), 0, 20, NULL),
            &answer) != 0;
  pthread_mutex_lock(&answer.mutex);
  haveCamera = answer.haveCamera;
  camera = answer.camera;
  pthread_mutex_unlock(&answer.mutex);

  if (haveCamera) {
    /* A camera on its own records on its channel 1. */
    int channel = camera.channelId > 0 ? camera.channelId : 1;
    printf("recordings of %s channel %d on %s\n", camera.qrCode, channel, day);
    failures += await("recordings",
                      ZELSDKSearchVideo(instance, expect(&answer, printRecordings), camera.qrCode, camera.mac, channel,
                                        day, 0, 20),
                      &answer) != 0;
  } else {
    printf("recordings: no camera listed, nothing to search\n");
  }

  ZELSDKDestroyInstance(instance);
  printf("%s\n", failures == 0 ? "done" : "done, with failures");
  return failures == 0 ? 0 : 1;
}
