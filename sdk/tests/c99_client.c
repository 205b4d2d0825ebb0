/*
 * A C99 client of the installed library: two instances with their keys,
 * region requests whose callbacks it checks. Prints one line per finding
 * and exits 0 only when every check held.
 *
 *   ZELSIM_ACCESS_KEY=... ZELSIM_SECRET_KEY=... c99_client
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ZELCloudSDK.h"

typedef struct Call {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int calls;
  int32_t code;
  int dataNull;
  int zeroFilled;
  char regionId[257];
  char thread[32];
} Call;

static int failures = 0;

static void check(int ok, const char* what) {
  printf("%s %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

/* Every byte after the text's NUL is 0. */
static int tailIsZero(const char* text, size_t width) {
  size_t i = strlen(text);
  for (; i < width; ++i) {
    if (text[i] != 0) return 0;
  }
  return 1;
}

static void onRegion(void* userData, ZELSDKResponse* response) {
  Call* call = (Call*)userData;
  pthread_mutex_lock(&call->mutex);
  call->calls++;
  call->code = response->code;
  call->dataNull = response->data == NULL;
  pthread_getname_np(pthread_self(), call->thread, sizeof call->thread);
  if (response->code == 0 && response->data != NULL) {
    const ZELSDKRegion* region = (const ZELSDKRegion*)response->data;
    snprintf(call->regionId, sizeof call->regionId, "%s", region->regionId);
    call->zeroFilled = tailIsZero(region->regionId, sizeof region->regionId) &&
                       tailIsZero(region->regionName, sizeof region->regionName) &&
                       tailIsZero(region->parentId, sizeof region->parentId) && !region->hasChildren &&
                       region->regionType == 0 && region->totalDevNum == 0 && region->totalDevOnlineNum == 0 &&
                       region->devNumMap == NULL && region->devNumCount == 0;
  }
  pthread_cond_broadcast(&call->cond);
  pthread_mutex_unlock(&call->mutex);
}

static void initCall(Call* call) {
  memset(call, 0, sizeof *call);
  pthread_mutex_init(&call->mutex, NULL);
  pthread_cond_init(&call->cond, NULL);
}

/* Waits up to seconds for the first callback, then a little more so that a
 * second one would show. */
static int waitCall(Call* call, int seconds) {
  struct timespec deadline;
  int calls;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += seconds;
  pthread_mutex_lock(&call->mutex);
  while (call->calls == 0) {
    if (pthread_cond_timedwait(&call->cond, &call->mutex, &deadline) != 0) break;
  }
  pthread_mutex_unlock(&call->mutex);
  {
    struct timespec pause = {0, 200000000};
    nanosleep(&pause, NULL);
  }
  pthread_mutex_lock(&call->mutex);
  calls = call->calls;
  pthread_mutex_unlock(&call->mutex);
  return calls;
}

/* The player callbacks as a C caller writes them. */
static int stopReports = 0;
static void onPlayState(int32_t state, int32_t reason, int32_t code, ZELSDKPlayerHandle* player, void* context) {
  (void)player;
  if (state == ZELSDK_PLAY_STATE_STOPPED && reason == ZELSDK_FINISH_REASON_STOPPED && code == 0 &&
      context == (void*)&stopReports) {
    ++stopReports;
  }
}

static void checkPlayerHandle(ZELSDKInstance* instance) {
  ZELSDKPlayerCallbacks callbacks;
  ZELSDKPlayerHandle* player = ZELSDKCreatePlayer(instance, "SIMQR000000000001", "AC:00:00:00:00:01", 1, 0);
  check(player != NULL, "a player handle is made");
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.onPlayState = onPlayState;
  check(ZELSDKPlayerSetCallbackContext(player, callbacks, &stopReports) == 0, "player callbacks installed");
  check(ZELSDKPlayerSetDecodeMode(player, ZELSDK_DECODE_MODE_SOFTWARE_ONLY + 1) == -1, "decode mode 2 refused");
  check(ZELSDKPlayerSetDisplayMode(player, ZELSDK_FISHEYE_MODE_HORIZONTAL_CUT + 1) == -1, "display mode 11 refused");
  check(ZELSDKPlayerStopPlay(player) == 0 && stopReports == 1, "a stop reports (6, 0, 0) on the caller's thread");
  check(ZELSDKDestroyPlayer(player) == 0, "player destroyed");
  check(ZELSDKDestroyPlayer(NULL) == -1, "a null player gives -1");
}

int main(void) {
  const char* accessKey = getenv("ZELSIM_ACCESS_KEY");
  const char* secretKey = getenv("ZELSIM_SECRET_KEY");
  ZELSDKInstance* first;
  ZELSDKInstance* second;
  Call added[3];
  Call refused;
  ZELSDKCallback callback;
  int32_t ids[2];
  int i;

  if (accessKey == NULL || secretKey == NULL) {
    fprintf(stderr, "ZELSIM_ACCESS_KEY and ZELSIM_SECRET_KEY must be set\n");
    return 2;
  }
  first = ZELSDKCreateInstance();
  second = ZELSDKCreateInstance();
  check(first != NULL && second != NULL, "two instances created");
  check(ZELSDKSetAKSK(first, "", secretKey) == -1, "an empty access key gives -1");
  check(ZELSDKSetAKSK(second, accessKey, "") == -1, "an empty secret key gives -1");
  for (i = 0; i < 3; ++i) initCall(&added[i]);
  initCall(&refused);
  callback.function = onRegion;

  /* The cloud service holds one key set at a time: each instance's keys,
   * with its own terminal identifier, sign the requests that follow them. */
  check(ZELSDKSetAKSK(first, accessKey, secretKey) == 0, "first instance's keys posted");
  callback.userData = &added[0];
  check(ZELSDKAddRegion(first, callback, "c99 region one", 0, "") > 0, "first instance's request posted");
  check(waitCall(&added[0], 30) == 1, "exactly one callback");

  check(ZELSDKSetAKSK(second, accessKey, secretKey) == 0, "second instance's keys posted");
  callback.userData = &added[1];
  ids[0] = ZELSDKAddRegion(second, callback, "c99 region two", 0, "");
  callback.userData = &added[2];
  ids[1] = ZELSDKAddRegion(second, callback, "c99 region three", 0, "");
  printf("request ids %d %d\n", ids[0], ids[1]);
  check(ids[0] > 0 && ids[1] == ids[0] + 1, "two calls return consecutive positive identifiers");
  for (i = 1; i < 3; ++i) check(waitCall(&added[i], 30) == 1, "exactly one callback");

  for (i = 0; i < 3; ++i) {
    printf("code %d region %s thread %s\n", added[i].code, added[i].regionId, added[i].thread);
    check(added[i].code == 0 && !added[i].dataNull, "region added");
    check(strcmp(added[i].thread, "ServiceGateway") == 0, "callback on the ServiceGateway thread");
    check(added[i].zeroFilled, "record zero-filled beyond what was filled");
  }

  callback.userData = &refused;
  ZELSDKAddRegion(first, callback, "orphan", 0, "no-such-region");
  check(waitCall(&refused, 30) == 1, "exactly one callback for a failing request");
  printf("failing request code %d\n", refused.code);
  check(refused.code != 0 && refused.dataNull, "a failure gives its code with null data");

  checkPlayerHandle(first);
  check(ZELSDKDestroyInstance(first) == 0, "first destroyed");
  check(ZELSDKDestroyInstance(second) == 0, "second destroyed");
  check(ZELSDKDestroyInstance(NULL) == 0, "a null instance is ignored");
  printf("%s\n", failures == 0 ? "ALL OK" : "SOME CHECKS FAILED");
  return failures == 0 ? 0 : 1;
}
