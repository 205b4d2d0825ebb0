/*
 * A small tour of the ZELCloudSDK C interface: create an instance, give it
 * the access-key pair from ZELSIM_ACCESS_KEY / ZELSIM_SECRET_KEY, add a
 * region, list the root regions and search a day's recordings, printing
 * each result. Every call answers on the library's own thread, so the
 * program waits for each answer before it goes on.
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ZELCloudSDK.h"

typedef void (*Printer)(const ZELSDKResponse* response);

typedef struct Answer {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int done;
  int32_t code;
  Printer print;
} Answer;

static void printRegion(const ZELSDKRegion* region) {
  printf("  region %-16s %-24s level %d order %d parent \"%s\" devices %d (%d online)\n", region->regionId,
         region->regionName, region->regionLevel, region->order, region->parentId, region->totalDevNum,
         region->totalDevOnlineNum);
}

static void printAddedRegion(const ZELSDKResponse* response) { printRegion((const ZELSDKRegion*)response->data); }

static void printRegionList(const ZELSDKResponse* response) {
  const ZELSDKList* list = (const ZELSDKList*)response->data;
  const ZELSDKRegion* regions = (const ZELSDKRegion*)list->items;
  int32_t i;
  printf("  %d regions\n", list->count);
  for (i = 0; i < list->count; ++i) printRegion(&regions[i]);
}

static void printRecordings(const ZELSDKResponse* response) {
  const ZELSDKList* list = (const ZELSDKList*)response->data;
  const ZELSDKPlaybackEvent* events = (const ZELSDKPlaybackEvent*)list->items;
  int32_t i;
  printf("  %d recordings\n", list->count);
  for (i = 0; i < list->count; ++i) {
    printf("  recording %lld..%lld type %d source %s\n", (long long)events[i].startTime, (long long)events[i].endTime,
           events[i].videoType, events[i].sourceName);
  }
}

/* Runs on the library's "ServiceGateway" thread: print while the data is
 * alive, then let main go on. */
static void onAnswer(void* userData, ZELSDKResponse* response) {
  Answer* answer = (Answer*)userData;
  if (response->code == 0 && response->data != NULL && answer->print != NULL) answer->print(response);
  pthread_mutex_lock(&answer->mutex);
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

int main(void) {
  const char* accessKey = getenv("ZELSIM_ACCESS_KEY");
  const char* secretKey = getenv("ZELSIM_SECRET_KEY");
  ZELSDKInstance* instance;
  Answer answer;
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
  failures += await("add region", ZELSDKAddRegion(instance, expect(&answer, printAddedRegion), name, 0, ""),
                    &answer) != 0;
  failures += await("root regions", ZELSDKGetPagedRootRegions(instance, expect(&answer, printRegionList), 0, 20, 1),
                    &answer) != 0;
  /* The simulated platform may not hold recordings: a failure code here is
   * reported, not fatal. */
  await("recordings of a day",
        ZELSDKSearchVideo(instance, expect(&answer, printRecordings), "simdev0001", "", 1, "20240105", 0, 20),
        &answer);

  ZELSDKDestroyInstance(instance);
  printf("%s\n", failures == 0 ? "done" : "done, with failures");
  return failures == 0 ? 0 : 1;
}
