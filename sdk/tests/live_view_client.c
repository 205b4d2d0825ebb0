/*
 * A C99 client of the installed library that watches a device live: it
 * asks the cloud for the stream address, plays it into an X11 window of its
 * own and checks what an integrator sees. Prints one line per finding and
 * exits 0 only when every check held.
 *
 *   DISPLAY=:N ZELSIM_ACCESS_KEY=... ZELSIM_SECRET_KEY=... \
 *     live_view_client QRCODE RELAY_VERSION STREAMING_VERSION FOLDER
 *
 * While it plays it records into FOLDER, printing "record-file FILE", and
 * takes a snapshot named by the library, printing "snapshot-file FILE", for
 * the caller to check. With a fifth argument DAY (yyyyMMdd) the same handle
 * then plays back the first recording ZELSDKSearchVideo finds on that day,
 * asking the recording types {5, 1, 7} with typeMode 1, seeks to a day
 * later and asks speed 2/1 while recording, which ends the recording; it
 * prints "playback START END" (seconds), "seek-asked MS" for the caller
 * to find in the device's log and "playback: record-file FILE". With
 * "talk" in place of DAY it talks two-way with the device during the live
 * view, ALSA's default capture being the voice.
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ZELCloudSDK.h"

/* kNoEnd: no recording end arrived (result codes are 0 or negative). */
enum { kWidth = 640, kHeight = 360, kMaxStates = 16, kNoEnd = 1 };

/* (state, code) reports in the order they came, the first kMaxStates. */
typedef struct Pairs {
  int items[kMaxStates][2];
  int count;
} Pairs;

static void keepPair(Pairs* pairs, int state, int code) {
  if (pairs->count >= kMaxStates) return;
  pairs->items[pairs->count][0] = state;
  pairs->items[pairs->count][1] = code;
  pairs->count++;
}

static void printPairs(const char* label, const Pairs* pairs) {
  int i;
  printf("%s", label);
  for (i = 0; i < pairs->count; ++i) printf(" (%d, %d)", pairs->items[i][0], pairs->items[i][1]);
  printf("\n");
}

typedef struct Seen {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int urlCalls;
  int32_t urlCode;
  char url[1024];
  int states[kMaxStates][3];
  int stateCount;
  pthread_t lastStateThread;
  int64_t firstPlayTime;
  int64_t lastPlayTime;
  int playTimes;
  int playTimeRises;
  Pairs records;
  char recordPath[1024];
  int searchCalls;
  int32_t searchCode;
  int searchCount;
  ZELSDKPlaybackEvent firstRecording;
  int64_t lowestPlayTime;
  int64_t highestPlayTime;
  int snapshots;
  int32_t snapshotCode;
  char snapshotPath[1024];
  Pairs talkStates;
} Seen;

static int failures = 0;

static void check(int ok, const char* what) {
  printf("%s %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

static void onUrl(void* userData, ZELSDKResponse* response) {
  Seen* seen = (Seen*)userData;
  pthread_mutex_lock(&seen->mutex);
  seen->urlCalls++;
  seen->urlCode = response->code;
  if (response->code == 0 && response->data != NULL)
    snprintf(seen->url, sizeof seen->url, "%s", (const char*)response->data);
  pthread_cond_broadcast(&seen->cond);
  pthread_mutex_unlock(&seen->mutex);
}

static void onSearch(void* userData, ZELSDKResponse* response) {
  Seen* seen = (Seen*)userData;
  pthread_mutex_lock(&seen->mutex);
  seen->searchCalls++;
  seen->searchCode = response->code;
  if (response->code == 0 && response->data != NULL) {
    const ZELSDKList* list = (const ZELSDKList*)response->data;
    seen->searchCount = list->count;
    if (list->count > 0) seen->firstRecording = ((const ZELSDKPlaybackEvent*)list->items)[0];
  }
  pthread_cond_broadcast(&seen->cond);
  pthread_mutex_unlock(&seen->mutex);
}

static void onPlayState(int32_t state, int32_t reason, int32_t code, ZELSDKPlayerHandle* player, void* context) {
  Seen* seen = (Seen*)context;
  (void)player;
  pthread_mutex_lock(&seen->mutex);
  if (seen->stateCount < kMaxStates) {
    seen->states[seen->stateCount][0] = state;
    seen->states[seen->stateCount][1] = reason;
    seen->states[seen->stateCount][2] = code;
    seen->stateCount++;
  }
  seen->lastStateThread = pthread_self();
  pthread_cond_broadcast(&seen->cond);
  pthread_mutex_unlock(&seen->mutex);
}

static void onPlayTime(int64_t playTime, ZELSDKPlayerHandle* player, void* context) {
  Seen* seen = (Seen*)context;
  (void)player;
  pthread_mutex_lock(&seen->mutex);
  if (seen->playTimes == 0) seen->firstPlayTime = playTime;
  if (seen->playTimes == 0 || playTime < seen->lowestPlayTime) seen->lowestPlayTime = playTime;
  if (seen->playTimes == 0 || playTime > seen->highestPlayTime) seen->highestPlayTime = playTime;
  if (seen->playTimes > 0 && playTime > seen->lastPlayTime) seen->playTimeRises++;
  seen->lastPlayTime = playTime;
  seen->playTimes++;
  pthread_cond_broadcast(&seen->cond);
  pthread_mutex_unlock(&seen->mutex);
}

static void onRecordState(int32_t state, int32_t code, const char* path, ZELSDKPlayerHandle* player, void* context) {
  Seen* seen = (Seen*)context;
  (void)player;
  pthread_mutex_lock(&seen->mutex);
  keepPair(&seen->records, state, code);
  if (state == ZELSDK_RECORD_STATE_STOPPED && path != NULL && path[0] != 0)
    snprintf(seen->recordPath, sizeof seen->recordPath, "%s", path);
  pthread_cond_broadcast(&seen->cond);
  pthread_mutex_unlock(&seen->mutex);
}

static void onTalkState(int32_t state, int32_t code, ZELSDKPlayerHandle* player, void* context) {
  Seen* seen = (Seen*)context;
  (void)player;
  pthread_mutex_lock(&seen->mutex);
  keepPair(&seen->talkStates, state, code);
  pthread_cond_broadcast(&seen->cond);
  pthread_mutex_unlock(&seen->mutex);
}

static void onSnapshot(int32_t code, const char* path, ZELSDKPlayerHandle* player, void* context) {
  Seen* seen = (Seen*)context;
  (void)player;
  pthread_mutex_lock(&seen->mutex);
  seen->snapshots++;
  seen->snapshotCode = code;
  snprintf(seen->snapshotPath, sizeof seen->snapshotPath, "%s", path != NULL ? path : "");
  pthread_cond_broadcast(&seen->cond);
  pthread_mutex_unlock(&seen->mutex);
}

/* Index of the first play state equal to state, or -1. */
static int findState(Seen* seen, int state) {
  int i;
  for (i = 0; i < seen->stateCount; ++i) {
    if (seen->states[i][0] == state) return i;
  }
  return -1;
}

static int urlArrived(Seen* seen) { return seen->urlCalls > 0; }
static int searchArrived(Seen* seen) { return seen->searchCalls > 0; }
static int playing(Seen* seen) {
  return findState(seen, ZELSDK_PLAY_STATE_PLAYING) >= 0 || findState(seen, ZELSDK_PLAY_STATE_FAILED) >= 0 ||
         findState(seen, ZELSDK_PLAY_STATE_FINISHED) >= 0;
}
static int timesRose(Seen* seen) { return seen->playTimeRises >= 3; }
static int recordStarted(Seen* seen) { return seen->records.count >= 1; }
static int recordStopped(Seen* seen) { return seen->recordPath[0] != 0; }
static int snapshotArrived(Seen* seen) { return seen->snapshots > 0; }

/* Index of the first talk state from low to high, or -1. */
static int findTalkState(Seen* seen, int low, int high) {
  int i;
  for (i = 0; i < seen->talkStates.count; ++i) {
    if (seen->talkStates.items[i][0] >= low && seen->talkStates.items[i][0] <= high) return i;
  }
  return -1;
}
static int talking(Seen* seen) {
  return findTalkState(seen, ZELSDK_TALK_STATE_STARTED, ZELSDK_TALK_STATE_STARTED) >= 0;
}
static int talkEnded(Seen* seen) {
  return findTalkState(seen, ZELSDK_TALK_STATE_FINISHED, ZELSDK_TALK_STATE_STOPPED) >= 0;
}

/* Waits up to seconds for done(seen). */
static int waitFor(Seen* seen, int (*done)(Seen*), int seconds) {
  struct timespec deadline;
  int result;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += seconds;
  pthread_mutex_lock(&seen->mutex);
  while (!done(seen)) {
    if (pthread_cond_timedwait(&seen->cond, &seen->mutex, &deadline) != 0) break;
  }
  result = done(seen);
  pthread_mutex_unlock(&seen->mutex);
  return result;
}

static int near(unsigned long pixel, int r, int g, int b) {
  const int pr = (int)((pixel >> 16) & 0xff);
  const int pg = (int)((pixel >> 8) & 0xff);
  const int pb = (int)(pixel & 0xff);
  return abs(pr - r) <= 40 && abs(pg - g) <= 40 && abs(pb - b) <= 40;
}

/* True when the window's upper part shows the seven SMPTE bars, left to
 * right; prints what it sampled. */
static int windowShowsBars(Display* x, Window window) {
  static const int bars[7][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                 {192, 0, 192},   {192, 0, 0},   {0, 0, 192}};
  XImage* image = XGetImage(x, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  int i;
  int matched = 0;
  if (image == NULL) return 0;
  printf("bars");
  for (i = 0; i < 7; ++i) {
    const unsigned long pixel = XGetPixel(image, kWidth * (2 * i + 1) / 14, kHeight / 4);
    printf(" %06lx", pixel & 0xffffff);
    matched += near(pixel, bars[i][0], bars[i][1], bars[i][2]);
  }
  printf("\n");
  XDestroyImage(image);
  return matched == 7;
}

/* Starts recording into folder and waits for its (1, ...) report; label
 * tells the steps apart in what the program prints. */
static void startRecording(Seen* seen, ZELSDKPlayerHandle* player, const char* folder, const char* label) {
  char what[128];
  pthread_mutex_lock(&seen->mutex);
  seen->records.count = 0;
  seen->recordPath[0] = 0;
  pthread_mutex_unlock(&seen->mutex);
  snprintf(what, sizeof what, "%srecording asked", label);
  check(ZELSDKPlayerStartRecord(player, folder) == 0, what);
  snprintf(what, sizeof what, "%sthe recording started: (1, ...)", label);
  check(waitFor(seen, recordStarted, 10) && seen->records.items[0][0] == ZELSDK_RECORD_STATE_STARTED, what);
}

/* Waits for the end report of the recording started last, prints its
 * states and file ("LABELrecord-file PATH"), and gives its code, or
 * kNoEnd. */
static int recordEnded(Seen* seen, const char* label) {
  char what[128];
  int i;
  int code = kNoEnd;
  const int ended = waitFor(seen, recordStopped, 10);
  pthread_mutex_lock(&seen->mutex);
  snprintf(what, sizeof what, "%srecord states", label);
  printPairs(what, &seen->records);
  for (i = 0; i < seen->records.count; ++i) {
    if (ended && seen->records.items[i][0] == ZELSDK_RECORD_STATE_STOPPED) code = seen->records.items[i][1];
  }
  printf("%srecord-file %s\n", label, seen->recordPath);
  pthread_mutex_unlock(&seen->mutex);
  return code;
}

static void forgetPlay(Seen* seen) {
  pthread_mutex_lock(&seen->mutex);
  seen->stateCount = 0;
  seen->playTimes = 0;
  seen->playTimeRises = 0;
  pthread_mutex_unlock(&seen->mutex);
}

/* The playback half on the live view's handle: the play type changes with
 * the start, so the handle that just showed live video plays a recording. */
static void playBack(Seen* seen, ZELSDKInstance* instance, ZELSDKPlayerHandle* player, char** argv, Window window) {
  static const int types[] = {5, 1, 7};
  ZELSDKCallback callback;
  int64_t startMs;
  int64_t endMs;
  int64_t seekMs;
  callback.function = onSearch;
  callback.userData = seen;
  check(ZELSDKSearchVideo(instance, callback, argv[1], "", 1, argv[5], 0, 9) > 0, "recordings searched");
  check(waitFor(seen, searchArrived, 30) && seen->searchCode == 0 && seen->searchCount > 0, "recordings found");
  startMs = seen->firstRecording.startTime * 1000;
  endMs = seen->firstRecording.endTime * 1000;
  printf("playback %lld %lld\n", (long long)seen->firstRecording.startTime, (long long)seen->firstRecording.endTime);
  /* The URL asked for the live view serves the playback as well: it names
   * the device's channel, not the kind of play. */
  forgetPlay(seen);
  ZELSDKPlayerStartPlayback(player, seen->url, argv[2], argv[3], startMs, endMs, types, 3, 1, (void*)(uintptr_t)window);
  check(waitFor(seen, playing, 30) && findState(seen, ZELSDK_PLAY_STATE_PLAYING) >= 0,
        "playback: play state 2 arrived");
  check(waitFor(seen, timesRose, 30), "playback: play times rise");
  pthread_mutex_lock(&seen->mutex);
  printf("playback times %d from %lld to %lld\n", seen->playTimes, (long long)seen->lowestPlayTime,
         (long long)seen->highestPlayTime);
  check(seen->lowestPlayTime >= startMs && seen->highestPlayTime <= endMs, "playback: play times inside the range");
  pthread_mutex_unlock(&seen->mutex);

  /* A speed change ends the recording running on the handle: the file
   * would mix two paces. */
  startRecording(seen, player, argv[4], "playback: ");
  {
    struct timespec pause = {2, 0};
    nanosleep(&pause, NULL);
  }
  check(!waitFor(seen, recordStopped, 0), "playback: the recording runs until the speed changes");
  check(ZELSDKPlayerSetSpeed(player, 2, 1) == 1, "playback: speed 2/1 accepted");
  check(recordEnded(seen, "playback: ") != kNoEnd, "playback: the speed change ended the recording: (0, code, path)");

  /* A day later: the player holds the seek to the end of the start's day,
   * the end of the played range, where the play finishes. */
  seekMs = startMs + 86400000LL + 600000LL;
  printf("seek-asked %lld\n", (long long)seekMs);
  check(ZELSDKPlayerSeek(player, seekMs) == 1, "playback: seek accepted");
  {
    struct timespec pause = {2, 0};
    nanosleep(&pause, NULL);
  }
  check(ZELSDKPlayerStopPlay(player) == 0, "playback: stop accepted");
  {
    struct timespec pause = {1, 0};
    nanosleep(&pause, NULL);
  }
}

/* Two-way talk beside the live view, as an integrator's talk button
 * starts it: the device's microphone takes 8 or 16 kHz, its speaker 16 kHz,
 * so the voice goes out at 16 kHz. Whatever ALSA's default capture gives is
 * the voice; the caller names what the device must hear. */
static void talk(Seen* seen, ZELSDKInstance* instance, ZELSDKPlayerHandle* player, char** argv) {
  static const int microphone[] = {8000, 16000};
  static const int speaker[] = {16000};
  ZELSDKCallback callback;
  pthread_mutex_lock(&seen->mutex);
  seen->urlCalls = 0;
  seen->url[0] = 0;
  pthread_mutex_unlock(&seen->mutex);
  callback.function = onUrl;
  callback.userData = seen;
  check(ZELSDKGetStreamRequestUrl(instance, callback, argv[1], "", "dtspk", 2, 1) > 0, "talk: address asked");
  check(waitFor(seen, urlArrived, 30) && seen->urlCode == 0 && seen->url[0] != 0, "talk: address given");
  printf("talk url %s\n", seen->url);
  check(ZELSDKPlayerStartTalk(player, seen->url, ZELSDK_TALK_MODE_TWO_WAY, microphone, 2, speaker, 1) == 0,
        "talk: start accepted");
  check(waitFor(seen, talking, 30), "talk: talk state 2 arrived");
  {
    /* Three seconds of voice, enough for the device to name its tone. */
    struct timespec pause = {3, 0};
    nanosleep(&pause, NULL);
  }
  check(ZELSDKPlayerStopTalk(player) == 0, "talk: stop accepted");
  check(waitFor(seen, talkEnded, 10), "talk: an end state (4 to 6) arrived");
  pthread_mutex_lock(&seen->mutex);
  printPairs("talk states", &seen->talkStates);
  pthread_mutex_unlock(&seen->mutex);
}

int main(int argc, char** argv) {
  const char* accessKey = getenv("ZELSIM_ACCESS_KEY");
  const char* secretKey = getenv("ZELSIM_SECRET_KEY");
  Seen seen;
  ZELSDKInstance* instance;
  ZELSDKCallback callback;
  ZELSDKPlayerCallbacks callbacks;
  ZELSDKPlayerHandle* player;
  Display* x;
  Window window;
  int i;
  int bars = 0;
  int stopAt;
  const int talkStep = argc == 6 && strcmp(argv[5], "talk") == 0;

  if ((argc != 5 && argc != 6) || accessKey == NULL || secretKey == NULL) {
    fprintf(stderr,
            "usage: live_view_client QRCODE RELAY_VERSION STREAMING_VERSION FOLDER [DAY | talk] "
            "(keys in the environment)\n");
    return 2;
  }
  /* Every finding is out even when a sanitizer ends the program. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  memset(&seen, 0, sizeof seen);
  pthread_mutex_init(&seen.mutex, NULL);
  pthread_cond_init(&seen.cond, NULL);
  x = XOpenDisplay(NULL);
  if (x == NULL) {
    fprintf(stderr, "no X display\n");
    return 2;
  }
  window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, kWidth, kHeight, 0, 0, 0);
  XMapWindow(x, window);
  XSync(x, False);

  instance = ZELSDKCreateInstance();
  check(instance != NULL && ZELSDKSetAKSK(instance, accessKey, secretKey) == 0, "instance with its keys");
  callback.function = onUrl;
  callback.userData = &seen;
  check(ZELSDKGetStreamRequestUrl(instance, callback, argv[1], "", "video", 2, 1) > 0, "stream address asked");
  check(waitFor(&seen, urlArrived, 30) && seen.urlCode == 0 && seen.url[0] != 0, "stream address given");
  printf("url %s\n", seen.url);

  player = ZELSDKCreatePlayer(instance, argv[1], "", 1, 0);
  check(player != NULL, "player made");
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.onPlayState = onPlayState;
  callbacks.onPlayTime = onPlayTime;
  callbacks.onRecordState = onRecordState;
  callbacks.onSnapshotResult = onSnapshot;
  callbacks.onTalkState = onTalkState;
  check(ZELSDKPlayerSetCallbackContext(player, callbacks, &seen) == 0, "callbacks installed");
  ZELSDKPlayerStartPlay(player, seen.url, argv[2], argv[3], 2, (void*)(uintptr_t)window);

  check(waitFor(&seen, playing, 30) && findState(&seen, ZELSDK_PLAY_STATE_PLAYING) >= 0, "play state 2 arrived");
  check(waitFor(&seen, timesRose, 30), "play times rise");
  printf("play times %d from %lld to %lld\n", seen.playTimes, (long long)seen.firstPlayTime,
         (long long)seen.lastPlayTime);
  for (i = 0; i < 50 && !bars; ++i) {
    struct timespec pause = {0, 100000000};
    bars = windowShowsBars(x, window);
    if (!bars) nanosleep(&pause, NULL);
  }
  check(bars, "the window shows the SMPTE bars");

  startRecording(&seen, player, argv[4], "");
  {
    struct timespec pause = {3, 0};
    nanosleep(&pause, NULL);
  }
  check(ZELSDKPlayerStopRecord(player) == 0, "recording stop asked");
  check(recordEnded(&seen, "") == 0, "the recording stopped: (0, 0, path)");

  /* The recording set the folder the library names pictures under. */
  check(ZELSDKPlayerSnapshot(player, "") == 0, "snapshot asked");
  check(waitFor(&seen, snapshotArrived, 10) && seen.snapshotCode == 0 && seen.snapshotPath[0] != 0,
        "the snapshot arrived: (0, path)");
  printf("snapshot %d\nsnapshot-file %s\n", seen.snapshotCode, seen.snapshotPath);
  if (talkStep) talk(&seen, instance, player, argv);

  pthread_mutex_lock(&seen.mutex);
  stopAt = seen.stateCount;
  pthread_mutex_unlock(&seen.mutex);
  check(ZELSDKPlayerStopPlay(player) == 0, "stop accepted");
  pthread_mutex_lock(&seen.mutex);
  check(seen.stateCount > stopAt && seen.states[seen.stateCount - 1][0] == ZELSDK_PLAY_STATE_STOPPED &&
            seen.states[seen.stateCount - 1][1] == ZELSDK_FINISH_REASON_STOPPED &&
            seen.states[seen.stateCount - 1][2] == 0 && pthread_equal(seen.lastStateThread, pthread_self()),
        "the stop reports (6, 0, 0) on the caller's thread");
  printf("play states");
  for (i = 0; i < seen.stateCount; ++i)
    printf(" (%d, %d, %d)", seen.states[i][0], seen.states[i][1], seen.states[i][2]);
  printf("\n");
  pthread_mutex_unlock(&seen.mutex);

  {
    /* The program goes on after the stop, as an integrator's does: the
     * stop reaches the device meanwhile. */
    struct timespec pause = {2, 0};
    nanosleep(&pause, NULL);
  }
  if (argc == 6 && !talkStep) playBack(&seen, instance, player, argv, window);
  check(ZELSDKDestroyPlayer(player) == 0, "player destroyed");
  check(ZELSDKDestroyInstance(instance) == 0, "instance destroyed");
  XDestroyWindow(x, window);
  XCloseDisplay(x);
  printf("%s\n", failures == 0 ? "ALL OK" : "SOME CHECKS FAILED");
  return failures == 0 ? 0 : 1;
}
