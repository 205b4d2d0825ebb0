/*
 * What the kit exists for, in one small C program: watch a camera live in an
 * X window of your own, take a snapshot and record a few seconds of it, then
 * stop and destroy in the order the header asks. The first camera of the
 * project's device list is played; its relay and streaming versions come
 * from its capabilities, its stream address from the cloud.
 *
 *   zel_live [FOLDER] [SECONDS]    (where the snapshot and the recording go,
 *                                   default "."; seconds of live view, 6)
 *
 * The access-key pair comes from ZELSIM_ACCESS_KEY / ZELSIM_SECRET_KEY and
 * the window from DISPLAY. The program prints one line per step and the
 * paths of the snapshot ("snapshot-file FILE", FOLDER/snapshot.jpg) and of
 * the recording ("recording-file FILE", named by the library under
 * FOLDER), and exits 0 when every step worked. Every answer and report
 * arrives on a library thread, so the program waits for each before it
 * goes on.
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ZELCloudSDK.h"

enum { kWidth = 640, kHeight = 360, kPathBytes = 1024 };

/* What the callbacks saw. */
typedef struct Reports {
  /* The cloud answer being waited for. */
  int answered;
  int32_t code;
  int haveCamera;
  ZELSDKDevice camera;
  char relayVersion[16];
  char streamingVersion[16];
  char url[kPathBytes];
  /* The player's reports. */
  int32_t playState;
  int32_t playCode;
  int playTimes;
  int snapshots;
  int32_t snapshotCode;
  char snapshotPath[kPathBytes];
  int recordStarted;
  int recordEnded;
  int32_t recordCode;
  char recordPath[kPathBytes];
} Reports;

/* The reports under one lock. */
typedef struct Seen {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  Reports r;
} Seen;

typedef void (*Keep)(Reports* reports, const ZELSDKResponse* response);

static Seen seen;
static Keep keep;

static void keepCamera(Reports* s, const ZELSDKResponse* response) {
  const ZELSDKList* list = (const ZELSDKList*)response->data;
  const ZELSDKDevice* devices = (const ZELSDKDevice*)list->items;
  int32_t i;
  for (i = 0; i < list->count && !s->haveCamera; ++i) {
    if (strcmp(devices[i].deviceType, "IPC") == 0 && devices[i].qrCode[0] != '\0') {
      s->camera = devices[i];
      s->haveCamera = 1;
    }
  }
}

static void keepVersions(Reports* s, const ZELSDKResponse* response) {
  const ZELSDKDeviceCapability* capability = (const ZELSDKDeviceCapability*)response->data;
  if (capability->relayVersionCount > 0) {
    snprintf(s->relayVersion, sizeof s->relayVersion, "%s", capability->relay_support_versions[0]);
  }
  if (capability->streamingVersionCount > 0) {
    snprintf(s->streamingVersion, sizeof s->streamingVersion, "%s", capability->streaming_support_versions[0]);
  }
}

static void keepUrl(Reports* s, const ZELSDKResponse* response) {
  snprintf(s->url, sizeof s->url, "%s", (const char*)response->data);
}

/* On the library's "ServiceGateway" thread: the data lives only during the
 * call, so what is needed is copied. */
static void onAnswer(void* userData, ZELSDKResponse* response) {
  Seen* s = (Seen*)userData;
  pthread_mutex_lock(&s->mutex);
  if (response->code == 0 && response->data != NULL) keep(&s->r, response);
  s->r.code = response->code;
  s->r.answered = 1;
  pthread_cond_broadcast(&s->cond);
  pthread_mutex_unlock(&s->mutex);
}

static void onPlayState(int32_t state, int32_t reason, int32_t code, ZELSDKPlayerHandle* player, void* context) {
  Seen* s = (Seen*)context;
  (void)player;
  (void)reason;
  pthread_mutex_lock(&s->mutex);
  s->r.playState = state;
  s->r.playCode = code;
  pthread_cond_broadcast(&s->cond);
  pthread_mutex_unlock(&s->mutex);
}

static void onPlayTime(int64_t playTime, ZELSDKPlayerHandle* player, void* context) {
  Seen* s = (Seen*)context;
  (void)playTime;
  (void)player;
  pthread_mutex_lock(&s->mutex);
  s->r.playTimes++;
  pthread_cond_broadcast(&s->cond);
  pthread_mutex_unlock(&s->mutex);
}

static void onSnapshot(int32_t code, const char* path, ZELSDKPlayerHandle* player, void* context) {
  Seen* s = (Seen*)context;
  (void)player;
  pthread_mutex_lock(&s->mutex);
  s->r.snapshots++;
  s->r.snapshotCode = code;
  snprintf(s->r.snapshotPath, sizeof s->r.snapshotPath, "%s", path != NULL ? path : "");
  pthread_cond_broadcast(&s->cond);
  pthread_mutex_unlock(&s->mutex);
}

static void onRecordState(int32_t state, int32_t code, const char* path, ZELSDKPlayerHandle* player, void* context) {
  Seen* s = (Seen*)context;
  (void)player;
  pthread_mutex_lock(&s->mutex);
  if (state == ZELSDK_RECORD_STATE_STARTED) s->r.recordStarted = 1;
  if (state == ZELSDK_RECORD_STATE_STOPPED) {
    s->r.recordEnded = 1;
    s->r.recordCode = code;
    if (path != NULL && path[0] != '\0') snprintf(s->r.recordPath, sizeof s->r.recordPath, "%s", path);
  }
  pthread_cond_broadcast(&s->cond);
  pthread_mutex_unlock(&s->mutex);
}

/* A camera on its own has its picture on channel 1. */
static int channelOf(const ZELSDKDevice* device) { return device->channelId > 0 ? device->channelId : 1; }

static int answered(void) { return seen.r.answered; }
static int playing(void) {
  return seen.r.playState == ZELSDK_PLAY_STATE_PLAYING || seen.r.playState >= ZELSDK_PLAY_STATE_FINISHED;
}
static int pictureShown(void) { return seen.r.playTimes > 0; }
static int snapshotTaken(void) { return seen.r.snapshots > 0; }
static int recordStarted(void) { return seen.r.recordStarted; }
static int recordEnded(void) { return seen.r.recordEnded && seen.r.recordPath[0] != '\0'; }

/* Waits up to seconds for done(); true when it holds. */
static int waitFor(int (*done)(void), int seconds) {
  struct timespec deadline;
  int result;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += seconds;
  pthread_mutex_lock(&seen.mutex);
  while (!done() && pthread_cond_timedwait(&seen.cond, &seen.mutex, &deadline) == 0) {
  }
  result = done();
  pthread_mutex_unlock(&seen.mutex);
  return result;
}

/* Sends one cloud request and waits for its answer (the library gives up
 * after 30 seconds); true when it succeeded. */
static int ask(const char* what, int32_t requestId) {
  int ok;
  if (requestId <= 0) {
    printf("%s: refused (%d)\n", what, requestId);
    return 0;
  }
  ok = waitFor(answered, 35) && seen.r.code == 0;
  printf("%s: %s (code %d)\n", what, ok ? "ok" : "failed", seen.r.code);
  return ok;
}

static ZELSDKCallback expect(Keep what) {
  ZELSDKCallback callback;
  pthread_mutex_lock(&seen.mutex);
  seen.r.answered = 0;
  seen.r.code = 0;
  keep = what;
  pthread_mutex_unlock(&seen.mutex);
  callback.function = onAnswer;
  callback.userData = &seen;
  return callback;
}

/* A copy of what the callbacks saw, taken under the lock. */
static Reports now(void) {
  Reports copy;
  pthread_mutex_lock(&seen.mutex);
  copy = seen.r;
  pthread_mutex_unlock(&seen.mutex);
  return copy;
}

static int step(int ok, const char* what) {
  printf("%s: %s\n", what, ok ? "ok" : "failed");
  return ok;
}

static void sleepSeconds(int seconds) {
  struct timespec pause;
  pause.tv_sec = seconds;
  pause.tv_nsec = 0;
  nanosleep(&pause, NULL);
}

/* The live view, snapshot and recording on a player of the instance; true
 * when every step worked. The player is stopped and destroyed either way. */
static int watch(ZELSDKInstance* instance, Window window, const char* folder, int seconds) {
  ZELSDKPlayerCallbacks callbacks;
  ZELSDKPlayerHandle* player;
  int ok;
  player = ZELSDKCreatePlayer(instance, seen.r.camera.qrCode, seen.r.camera.mac, channelOf(&seen.r.camera), 0);
  if (!step(player != NULL, "player")) return 0;
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.onPlayState = onPlayState;
  callbacks.onPlayTime = onPlayTime;
  callbacks.onSnapshotResult = onSnapshot;
  callbacks.onRecordState = onRecordState;
  ok = ZELSDKPlayerSetCallbackContext(player, callbacks, &seen) == 0;
  if (ok) {
    ZELSDKPlayerStartPlay(player, seen.r.url, seen.r.relayVersion, seen.r.streamingVersion, 2,
                          (void*)(uintptr_t)window);
    ok = step(waitFor(playing, 30) && now().playState == ZELSDK_PLAY_STATE_PLAYING, "live view") &&
         step(waitFor(pictureShown, 10), "first picture");
    printf("play state %d, code %d\n", now().playState, now().playCode);
  }
  if (ok) {
    char snapshot[kPathBytes];
    snprintf(snapshot, sizeof snapshot, "%s/snapshot.jpg", folder);
    ok = step(ZELSDKPlayerSnapshot(player, snapshot) == 0 && waitFor(snapshotTaken, 10) && now().snapshotCode == 0,
              "snapshot");
    printf("snapshot-file %s\n", now().snapshotPath);
  }
  if (ok) ok = step(ZELSDKPlayerStartRecord(player, folder) == 0 && waitFor(recordStarted, 10), "recording started");
  if (ok) {
    sleepSeconds(seconds / 2 > 0 ? seconds / 2 : 1);
    ok = step(ZELSDKPlayerStopRecord(player) == 0 && waitFor(recordEnded, 10) && now().recordCode == 0,
              "recording stopped");
    printf("recording-file %s\n", now().recordPath);
    sleepSeconds(seconds - seconds / 2);
  }
  /* Stop first, then destroy: after the stop returns no report of the play
   * arrives, so the context may go. */
  step(ZELSDKPlayerStopPlay(player) == 0, "stopped");
  step(ZELSDKDestroyPlayer(player) == 0, "player destroyed");
  return ok;
}

int main(int argc, char** argv) {
  const char* accessKey = getenv("ZELSIM_ACCESS_KEY");
  const char* secretKey = getenv("ZELSIM_SECRET_KEY");
  const char* folder = argc > 1 ? argv[1] : ".";
  const int seconds = argc > 2 ? atoi(argv[2]) : 6;
  ZELSDKInstance* instance;
  Display* x;
  Window window;
  int ok;

  if (accessKey == NULL || secretKey == NULL) {
    fprintf(stderr, "set ZELSIM_ACCESS_KEY and ZELSIM_SECRET_KEY (./dev.sh sim does)\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  x = XOpenDisplay(NULL);
  if (x == NULL) {
    fprintf(stderr, "no X display (set DISPLAY)\n");
    return 2;
  }
  window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, kWidth, kHeight, 0, 0, 0);
  XStoreName(x, window, "zel_live");
  XMapWindow(x, window);
  XSync(x, False);
  pthread_mutex_init(&seen.mutex, NULL);
  pthread_cond_init(&seen.cond, NULL);

  instance = ZELSDKCreateInstance();
  ok = step(instance != NULL && ZELSDKSetAKSK(instance, accessKey, secretKey) == 0, "instance with its keys");
  ok = ok && ask("devices", ZELSDKGetDeviceListInProjectApplication(instance, expect(keepCamera), 0, 20, NULL)) &&
       step(seen.r.haveCamera, "a camera listed");
  if (ok) printf("camera %s \"%s\"\n", seen.r.camera.qrCode, seen.r.camera.deviceName);
  ok = ok && ask("capabilities", ZELSDKGetDeviceCapability(instance, expect(keepVersions), seen.r.camera.qrCode,
                                                           seen.r.camera.mac, channelOf(&seen.r.camera)));
  ok = ok && ask("stream address", ZELSDKGetStreamRequestUrl(instance, expect(keepUrl), seen.r.camera.qrCode,
                                                             seen.r.camera.mac, "video", 2, channelOf(&seen.r.camera)));
  ok = ok && watch(instance, window, folder, seconds);
  if (instance != NULL) ZELSDKDestroyInstance(instance);
  XDestroyWindow(x, window);
  XCloseDisplay(x);
  printf("%s\n", ok ? "done" : "done, with failures");
  return ok ? 0 : 1;
}
