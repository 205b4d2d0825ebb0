/*
 * A C99 client that plays the world's first camera live through the relay,
 * headless, and ends its plays the ways integrators do: destroying the
 * instance or the handle with the plays running, stopping twice, passing
 * handles that are not live, destroying from inside a callback. Every
 * callback of every handle is counted. Prints one line per finding and
 * exits 0 only when every check held.
 *
 *   ZELSIM_ACCESS_KEY=... ZELSIM_SECRET_KEY=... player_teardown_client CASE [FOLDER]
 *
 * CASE names one row of the table in main (the program lists them when
 * it is unknown); FOLDER is where the recording case writes.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <malloc.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "ZELCloudSDK.h"

static const char* const kQrCode = "SIMQR000000000001";
static const char* const kRelayVersion = "1.3";
static const char* const kStreamingVersion = "1.0";

enum { kPlayers = 4, kCycles = 20, kFencePlayers = 5, kFenceCycles = 50 };

/* Everything one handle's callbacks saw; all under mutex. */
typedef struct Slot {
  ZELSDKPlayerHandle* handle;
  int playing;       /* ZELSDK_PLAY_STATE_PLAYING seen since the last start */
  int ends;          /* end states, ZELSDK_PLAY_STATE_FINISHED to _STOPPED */
  int stopReports;   /* ZELSDK_PLAY_STATE_STOPPED, ZELSDK_FINISH_REASON_STOPPED, 0 */
  int fenced;        /* set when the stop or destroy returned */
  int late;          /* callbacks while fenced */
  char lateWhat[64]; /* the first of them */
  int recordStarts;
  int recordStops;
  int recordStopsWithPath;
  char recordPath[1024];
  int playTimes;
  int destroyAnswer; /* ZELSDKDestroyPlayer from a callback */
  int destroyInside; /* 1 asks onPlayState 2 to destroy its handle */
  int stopInside;    /* 1 asks onPlayTime to stop its handle */
  int stopAnswer;
} Slot;

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
static int failures = 0;
static char url[1024];
static int urlCalls = 0;
static int32_t urlCode = 1;

static void check(int ok, const char* what) {
  printf("%s %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

/* ---- what the process holds ---- */

static int threadCount(void) {
  DIR* tasks = opendir("/proc/self/task");
  struct dirent* entry;
  int count = 0;
  if (tasks == NULL) return -1;
  while ((entry = readdir(tasks)) != NULL) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

/* The resident set of what the process holds: the C library's allocator
 * keeps pages that exited threads freed in their arenas, which is no
 * growth of anything the library holds, so they go back first. */
static long rssKb(void) {
  long pages = 0, resident = 0;
  FILE* statm;
  malloc_trim(0);
  statm = fopen("/proc/self/statm", "r");
  if (statm == NULL) return -1;
  if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
  fclose(statm);
  return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

/* The names of the process's threads other than the first, for a
 * failure's line. */
static void printThreads(const char* label) {
  DIR* tasks = opendir("/proc/self/task");
  struct dirent* entry;
  printf("%s threads:", label);
  if (tasks == NULL) return;
  while ((entry = readdir(tasks)) != NULL) {
    char path[300];
    char name[64] = "";
    FILE* comm;
    if (entry->d_name[0] == '.') continue;
    snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
    comm = fopen(path, "r");
    if (comm == NULL) continue;
    if (fgets(name, sizeof name, comm) != NULL) name[strcspn(name, "\n")] = 0;
    fclose(comm);
    printf(" %s", name);
  }
  closedir(tasks);
  printf("\n");
}

static void pause_ms(long ms) {
  struct timespec pause;
  pause.tv_sec = ms / 1000;
  pause.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&pause, NULL);
}

/* Waits up to seconds until the process holds at most limit threads
 * (threads of a finished play leave on their own); the count then. */
static int settledThreads(int limit, int seconds) {
  int waited;
  int count = threadCount();
  for (waited = 0; count > limit && waited < seconds * 10; ++waited) {
    pause_ms(100);
    count = threadCount();
  }
  return count;
}

/* ---- callbacks ---- */

/* Counts one callback of what; a callback after the fence is late. */
static void seen(Slot* slot, const char* what) {
  if (slot->fenced) {
    if (slot->late++ == 0) snprintf(slot->lateWhat, sizeof slot->lateWhat, "%s", what);
  }
}

static void onUrl(void* userData, ZELSDKResponse* response) {
  (void)userData;
  pthread_mutex_lock(&mutex);
  urlCalls++;
  urlCode = response->code;
  if (response->code == 0 && response->data != NULL) snprintf(url, sizeof url, "%s", (const char*)response->data);
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&mutex);
}

static void onPlayState(int32_t state, int32_t reason, int32_t code, ZELSDKPlayerHandle* player, void* context) {
  Slot* slot = (Slot*)context;
  int destroy;
  pthread_mutex_lock(&mutex);
  seen(slot, "onPlayState");
  if (state == ZELSDK_PLAY_STATE_PLAYING) slot->playing = 1;
  if (state >= ZELSDK_PLAY_STATE_FINISHED && state <= ZELSDK_PLAY_STATE_STOPPED) slot->ends++;
  if (state == ZELSDK_PLAY_STATE_STOPPED && reason == ZELSDK_FINISH_REASON_STOPPED && code == 0) slot->stopReports++;
  destroy = state == ZELSDK_PLAY_STATE_PLAYING && slot->destroyInside == 1;
  if (destroy) slot->destroyInside = 2;
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&mutex);
  if (destroy) {
    const int answer = ZELSDKDestroyPlayer(player);
    pthread_mutex_lock(&mutex);
    slot->destroyAnswer = answer;
    slot->destroyInside = 3;
    pthread_cond_broadcast(&cond);
    pthread_mutex_unlock(&mutex);
  }
}

static void onRecordState(int32_t state, int32_t code, const char* path, ZELSDKPlayerHandle* player, void* context) {
  Slot* slot = (Slot*)context;
  (void)player;
  (void)code;
  pthread_mutex_lock(&mutex);
  seen(slot, "onRecordState");
  if (state == ZELSDK_RECORD_STATE_STARTED) slot->recordStarts++;
  if (state == ZELSDK_RECORD_STATE_STOPPED) {
    slot->recordStops++;
    if (path != NULL && path[0] != 0) {
      slot->recordStopsWithPath++;
      snprintf(slot->recordPath, sizeof slot->recordPath, "%s", path);
    }
  }
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&mutex);
}

static void onSnapshot(int32_t code, const char* path, ZELSDKPlayerHandle* player, void* context) {
  (void)code;
  (void)path;
  (void)player;
  pthread_mutex_lock(&mutex);
  seen((Slot*)context, "onSnapshotResult");
  pthread_mutex_unlock(&mutex);
}

static void onPlayTime(int64_t playTime, ZELSDKPlayerHandle* player, void* context) {
  Slot* slot = (Slot*)context;
  int stop;
  (void)playTime;
  pthread_mutex_lock(&mutex);
  seen(slot, "onPlayTime");
  slot->playTimes++;
  stop = slot->stopInside == 1;
  if (stop) slot->stopInside = 2;
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&mutex);
  if (stop) {
    const int answer = ZELSDKPlayerStopPlay(player);
    pthread_mutex_lock(&mutex);
    slot->stopAnswer = answer;
    slot->stopInside = 3;
    pthread_cond_broadcast(&cond);
    pthread_mutex_unlock(&mutex);
  }
}

static void onRecordDuration(int64_t duration, ZELSDKPlayerHandle* player, void* context) {
  (void)duration;
  (void)player;
  pthread_mutex_lock(&mutex);
  seen((Slot*)context, "onRecordDuration");
  pthread_mutex_unlock(&mutex);
}

static void onStatistics(int64_t bytes, double rate, ZELSDKPlayerHandle* player, void* context) {
  (void)bytes;
  (void)rate;
  (void)player;
  pthread_mutex_lock(&mutex);
  seen((Slot*)context, "onDataStatistics");
  pthread_mutex_unlock(&mutex);
}

static void onQuality(int32_t quality, ZELSDKPlayerHandle* player, void* context) {
  (void)quality;
  (void)player;
  pthread_mutex_lock(&mutex);
  seen((Slot*)context, "onQualityChanged");
  pthread_mutex_unlock(&mutex);
}

static void onTalkState(int32_t state, int32_t code, ZELSDKPlayerHandle* player, void* context) {
  (void)state;
  (void)code;
  (void)player;
  pthread_mutex_lock(&mutex);
  seen((Slot*)context, "onTalkState");
  pthread_mutex_unlock(&mutex);
}

/* ---- steps ---- */

/* Waits up to seconds for done(slot) under the lock. */
static int waitFor(Slot* slot, int (*done)(const Slot*), int seconds) {
  struct timespec deadline;
  int result;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += seconds;
  pthread_mutex_lock(&mutex);
  while (!done(slot)) {
    if (pthread_cond_timedwait(&cond, &mutex, &deadline) != 0) break;
  }
  result = done(slot);
  pthread_mutex_unlock(&mutex);
  return result;
}

static int isPlaying(const Slot* slot) { return slot->playing; }
static int hasPlayTime(const Slot* slot) { return slot->playTimes >= 1; }
static int recordStarted(const Slot* slot) { return slot->recordStarts > 0; }
static int recordStopped(const Slot* slot) { return slot->recordStops > 0; }
static int destroyedInside(const Slot* slot) { return slot->destroyInside == 3; }
static int stoppedInside(const Slot* slot) { return slot->stopInside == 3; }

static ZELSDKInstance* createInstance(void) {
  static int keysPosted = 0;
  ZELSDKInstance* instance = ZELSDKCreateInstance();
  if (instance == NULL) {
    check(0, "instance created");
    return NULL;
  }
  /* The keys belong to the process: once posted they sign every later
   * instance's requests too. */
  if (!keysPosted) {
    check(ZELSDKSetAKSK(instance, getenv("ZELSIM_ACCESS_KEY"), getenv("ZELSIM_SECRET_KEY")) == 0, "keys posted");
    keysPosted = 1;
  }
  return instance;
}

/* Asks the stream address on instance into url; whether it came. */
static int askUrl(ZELSDKInstance* instance) {
  ZELSDKCallback callback;
  struct timespec deadline;
  int calls;
  int ok;
  pthread_mutex_lock(&mutex);
  calls = urlCalls;
  url[0] = 0;
  pthread_mutex_unlock(&mutex);
  callback.function = onUrl;
  callback.userData = NULL;
  if (ZELSDKGetStreamRequestUrl(instance, callback, kQrCode, "", "video", 2, 1) <= 0) return 0;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 30;
  pthread_mutex_lock(&mutex);
  while (urlCalls == calls) {
    if (pthread_cond_timedwait(&cond, &mutex, &deadline) != 0) break;
  }
  ok = urlCalls > calls && urlCode == 0 && url[0] != 0;
  pthread_mutex_unlock(&mutex);
  return ok;
}

static void resetSlot(Slot* slot) {
  ZELSDKPlayerHandle* handle = slot->handle;
  pthread_mutex_lock(&mutex);
  memset(slot, 0, sizeof *slot);
  slot->handle = handle;
  pthread_mutex_unlock(&mutex);
}

/* Makes slot's handle on instance with every callback set. */
static int makePlayer(ZELSDKInstance* instance, Slot* slot) {
  ZELSDKPlayerCallbacks callbacks;
  slot->handle = NULL;
  resetSlot(slot);
  slot->handle = ZELSDKCreatePlayer(instance, kQrCode, "", 1, 0);
  if (slot->handle == NULL) return 0;
  callbacks.onPlayState = onPlayState;
  callbacks.onRecordState = onRecordState;
  callbacks.onSnapshotResult = onSnapshot;
  callbacks.onPlayTime = onPlayTime;
  callbacks.onRecordDuration = onRecordDuration;
  callbacks.onDataStatistics = onStatistics;
  callbacks.onQualityChanged = onQuality;
  callbacks.onTalkState = onTalkState;
  return ZELSDKPlayerSetCallbackContext(slot->handle, callbacks, slot) == 0;
}

/* Starts the live view on slot's handle (headless) and waits for state 2. */
static int startLive(Slot* slot) {
  pthread_mutex_lock(&mutex);
  slot->playing = 0;
  slot->fenced = 0;
  slot->playTimes = 0;
  pthread_mutex_unlock(&mutex);
  ZELSDKPlayerStartPlay(slot->handle, url, kRelayVersion, kStreamingVersion, 2, NULL);
  return waitFor(slot, isPlaying, 30);
}

static void fence(Slot* slot) {
  pthread_mutex_lock(&mutex);
  slot->fenced = 1;
  pthread_mutex_unlock(&mutex);
}

/* Whether no callback came since the fence; names the first otherwise. */
static int noLateCallbacksYet(Slot* slot, const char* label) {
  int late;
  pthread_mutex_lock(&mutex);
  late = slot->late;
  if (late > 0) printf("%s: %d callbacks after the fence, the first %s\n", label, late, slot->lateWhat);
  pthread_mutex_unlock(&mutex);
  return late == 0;
}

/* The same after a pause in which a late callback would show. */
static int noLateCallbacks(Slot* slot, const char* label) {
  pause_ms(300);
  return noLateCallbacksYet(slot, label);
}

/* Growth of threads and memory over cycles. Threads are held to the
 * first cycle's count. Memory is held to the first cycle's level for the
 * second half of the cycles: the process-wide thread pool's threads keep
 * per-thread caches (scaler and cipher contexts) and the C library makes
 * allocator arenas as more threads run at once, which fill while the first
 * cycles hand work to more and more threads and then stay; a leak goes on
 * growing. Each level is the least RSS of a quarter of the cycles (the one
 * before halfway, the last one): what a cycle holds at its end comes and
 * goes by a few MB with the work in flight, where a leak raises the floor.
 * With ZELTEST_SKIP_RSS set (a sanitizer's allocator, which keeps what it
 * frees) memory is printed, not judged. */
typedef struct Growth {
  int firstThreads;
  long firstRss;
  long halfRss;
  int lastThreads;
  long lastRss;
} Growth;

static void measure(Growth* growth, int cycle, int cycles) {
  if (cycle == 0) {
    growth->firstThreads = settledThreads(0, 1);
    growth->lastThreads = growth->firstThreads;
  } else {
    growth->lastThreads = settledThreads(growth->firstThreads + growth->firstThreads / 20, 5);
  }
  const long rss = rssKb();
  const int quarter = cycles / 4 > 0 ? cycles / 4 : 1;
  if (cycle == 0) growth->firstRss = rss;
  if (cycle >= cycles / 2 - quarter && cycle < cycles / 2 && (growth->halfRss == 0 || rss < growth->halfRss)) {
    growth->halfRss = rss;
  }
  if (cycle >= cycles - quarter && (growth->lastRss == 0 || rss < growth->lastRss)) growth->lastRss = rss;
  printf("cycle %d: %d threads, RSS %ld kB\n", cycle + 1, growth->lastThreads, rss);
}

static void judgeGrowth(const char* label, const Growth* growth) {
  char line[200];
  const long grown = growth->lastRss - growth->halfRss;
  printf(
      "%s: threads %d after the first cycle, %d after the last; RSS %ld kB after the first, at least %ld kB "
      "before halfway, at least %ld kB at the end\n",
      label, growth->firstThreads, growth->lastThreads, growth->firstRss, growth->halfRss, growth->lastRss);
  snprintf(line, sizeof line, "%s: threads within 5%% of the first cycle's", label);
  check(growth->lastThreads * 100 <= growth->firstThreads * 105, line);
  if (growth->lastThreads * 100 > growth->firstThreads * 105) printThreads(label);
  if (getenv("ZELTEST_SKIP_RSS") != NULL) return;
  snprintf(line, sizeof line, "%s: RSS grew %ld kB over the second half, within 5%% of the first cycle's", label,
           grown);
  check(grown * 100 <= growth->firstRss * 5, line);
}

/* A fresh instance plays, and stops with its one report. */
static void freshInstancePlays(const char* label) {
  Slot slot;
  char line[160];
  ZELSDKInstance* instance = createInstance();
  memset(&slot, 0, sizeof slot);
  snprintf(line, sizeof line, "%s: a fresh instance plays", label);
  check(instance != NULL && askUrl(instance) && makePlayer(instance, &slot) && startLive(&slot), line);
  check(ZELSDKPlayerStopPlay(slot.handle) == 0, "the fresh play stopped");
  fence(&slot);
  check(noLateCallbacks(&slot, label) && slot.stopReports == 1, "the fresh play's stop reported once, nothing after");
  check(ZELSDKDestroyPlayer(slot.handle) == 0, "the fresh handle destroyed");
  check(ZELSDKDestroyInstance(instance) == 0, "the fresh instance destroyed");
}

/* Destroying one instance leaves another's play alone. */
static void otherInstanceGoesOn(const char* label) {
  Slot mine, theirs;
  char line[160];
  int started;
  ZELSDKInstance* instance = createInstance();
  ZELSDKInstance* other = createInstance();
  memset(&mine, 0, sizeof mine);
  memset(&theirs, 0, sizeof theirs);
  started = instance != NULL && other != NULL && askUrl(instance) && makePlayer(instance, &mine) && startLive(&mine) &&
            makePlayer(other, &theirs) && startLive(&theirs);
  snprintf(line, sizeof line, "%s: two instances play", label);
  check(started, line);
  check(ZELSDKDestroyInstance(instance) == 0, "the first instance destroyed");
  pthread_mutex_lock(&mutex);
  theirs.playTimes = 0;
  pthread_mutex_unlock(&mutex);
  snprintf(line, sizeof line, "%s: the other instance's play goes on", label);
  check(waitFor(&theirs, hasPlayTime, 5) && theirs.ends == 0 && mine.stopReports == 1, line);
  check(ZELSDKDestroyPlayer(mine.handle) == 0 && ZELSDKPlayerStopPlay(theirs.handle) == 0 &&
            ZELSDKDestroyPlayer(theirs.handle) == 0 && ZELSDKDestroyInstance(other) == 0,
        "both handles and the other instance destroyed");
}

/* ---- the cases ---- */

/* Instances destroyed with kPlayers live plays each, no stop first. */
static void instanceCycles(const char* folder) {
  static Slot slots[kPlayers];
  Growth growth;
  int cycle, i;
  int starts = 0, onceEnded = 0, quiet = 0, freed = 0, dead = 0;
  char line[160];
  (void)folder;
  memset(&growth, 0, sizeof growth);
  for (cycle = 0; cycle < kCycles; ++cycle) {
    ZELSDKInstance* instance = createInstance();
    if (instance == NULL || !askUrl(instance)) {
      check(0, "stream address given");
      return;
    }
    for (i = 0; i < kPlayers; ++i) starts += makePlayer(instance, &slots[i]) && startLive(&slots[i]);
    check(ZELSDKDestroyInstance(instance) == 0, "instance destroyed with its plays running");
    for (i = 0; i < kPlayers; ++i) fence(&slots[i]);
    pause_ms(300);
    for (i = 0; i < kPlayers; ++i) {
      pthread_mutex_lock(&mutex);
      onceEnded += slots[i].ends == 1 && slots[i].stopReports == 1;
      pthread_mutex_unlock(&mutex);
      quiet += noLateCallbacksYet(&slots[i], "instance cycles");
      /* The handle stays valid: it answers as one without a player. */
      dead += ZELSDKPlayerPause(slots[i].handle) == -1 && ZELSDKPlayerStopPlay(slots[i].handle) == 0;
      freed += ZELSDKDestroyPlayer(slots[i].handle) == 0;
    }
    measure(&growth, cycle, kCycles);
  }
  snprintf(line, sizeof line, "instance cycles: %d of %d plays reached state 2", starts, kCycles * kPlayers);
  check(starts == kCycles * kPlayers, line);
  snprintf(line, sizeof line, "instance cycles: %d of %d plays ended with exactly one (6, 0, 0)", onceEnded,
           kCycles * kPlayers);
  check(onceEnded == kCycles * kPlayers, line);
  check(quiet == kCycles * kPlayers, "instance cycles: no callback after the destroy returned");
  check(dead == kCycles * kPlayers, "instance cycles: the handles answer as without a player");
  check(freed == kCycles * kPlayers, "instance cycles: the handles destroyed afterwards");
  judgeGrowth("instance cycles", &growth);
  freshInstancePlays("instance cycles");
  otherInstanceGoesOn("instance cycles");
}

/* One instance; handles destroyed with their plays running, no stop. */
static void playerCycles(const char* folder) {
  Slot slot;
  Growth growth;
  int cycle;
  int starts = 0, freed = 0, quiet = 0;
  char line[160];
  ZELSDKInstance* instance = createInstance();
  (void)folder;
  memset(&growth, 0, sizeof growth);
  memset(&slot, 0, sizeof slot);
  if (instance == NULL || !askUrl(instance)) {
    check(0, "stream address given");
    return;
  }
  for (cycle = 0; cycle < kCycles; ++cycle) {
    starts += makePlayer(instance, &slot) && startLive(&slot);
    freed += ZELSDKDestroyPlayer(slot.handle) == 0;
    fence(&slot);
    quiet += noLateCallbacks(&slot, "player cycles") && slot.ends == 0;
    measure(&growth, cycle, kCycles);
  }
  snprintf(line, sizeof line, "player cycles: %d of %d plays reached state 2", starts, kCycles);
  check(starts == kCycles, line);
  check(freed == kCycles, "player cycles: every running handle destroyed with 0");
  check(quiet == kCycles, "player cycles: no callback after the destroy returned");
  judgeGrowth("player cycles", &growth);
  check(ZELSDKDestroyInstance(instance) == 0, "player cycles: instance destroyed");
  freshInstancePlays("player cycles");
}

/* Every player export given a handle that is not live answers as it does
 * for NULL; labelled by what the handle is. */
static void answersAsNull(ZELSDKPlayerHandle* handle, const char* what) {
  ZELSDKPlayerCallbacks none;
  char line[200];
  int ok = 1;
  memset(&none, 0, sizeof none);
  ok &= ZELSDKPlayerSetCallbackContext(handle, none, NULL) == -1;
  ZELSDKPlayerStartPlay(handle, url, kRelayVersion, kStreamingVersion, 2, NULL);
  ZELSDKPlayerStartPlayback(handle, url, kRelayVersion, kStreamingVersion, 0, 1, NULL, 0, 0, NULL);
  ok &= ZELSDKPlayerWindowSizeChanged(handle) == -1;
  ok &= ZELSDKPlayerWindowRefreshPaint(handle) == -1;
  ok &= ZELSDKPlayerSnapshot(handle, "") == -1;
  ok &= ZELSDKPlayerStartRecord(handle, "/tmp") == -1;
  ok &= ZELSDKPlayerStopRecord(handle) == -1;
  ok &= ZELSDKPlayerPause(handle) == -1;
  ok &= ZELSDKPlayerResume(handle) == -1;
  ok &= ZELSDKPlayerSeek(handle, 0) == -1;
  ok &= ZELSDKPlayerSetSpeed(handle, 2, 1) == -1;
  ok &= ZELSDKPlayerStopPlay(handle) == -1;
  ok &= ZELSDKPlayerStartTalk(handle, url, ZELSDK_TALK_MODE_TWO_WAY, NULL, 0, NULL, 0) == -1;
  ok &= ZELSDKPlayerStopTalk(handle) == -1;
  ok &= ZELSDKPlayerSetDisplayMode(handle, ZELSDK_FISHEYE_MODE_360D) == -1;
  ok &= ZELSDKPlayerSetDecodeMode(handle, ZELSDK_DECODE_MODE_HARDWARE_PREFERRED) == -1;
  ok &= ZELSDKPlayerSetVolume(handle, 0.5f) == -1;
  ok &= ZELSDKDestroyPlayer(handle) == -1;
  snprintf(line, sizeof line, "bad input: %s: every player export answers as for NULL", what);
  check(ok, line);
}

/* An instance that is not live: ignored, refused, no player made. */
static void instanceAnswersAsNull(ZELSDKInstance* instance, const char* what) {
  char line[200];
  ZELSDKCallback callback;
  callback.function = onUrl;
  callback.userData = NULL;
  snprintf(line, sizeof line, "bad input: %s: no player on it", what);
  check(ZELSDKCreatePlayer(instance, kQrCode, "", 1, 0) == NULL, line);
  snprintf(line, sizeof line, "bad input: %s: keys refused", what);
  check(ZELSDKSetAKSK(instance, "a", "b") == -1, line);
  snprintf(line, sizeof line, "bad input: %s: video search refused", what);
  check(ZELSDKSearchVideo(instance, callback, kQrCode, "", 1, "20240305", 0, 9) == -1, line);
  snprintf(line, sizeof line, "bad input: %s: destroy ignored", what);
  check(ZELSDKDestroyInstance(instance) == 0, line);
}

typedef struct BadCase {
  const char* name;
  void (*run)(ZELSDKInstance* instance);
} BadCase;

static void destroyedHandle(ZELSDKInstance* instance) {
  Slot slot;
  memset(&slot, 0, sizeof slot);
  check(makePlayer(instance, &slot), "destroyed handle: made");
  check(ZELSDKDestroyPlayer(slot.handle) == 0, "destroyed handle: destroyed");
  answersAsNull(slot.handle, "a destroyed handle");
}

static void madeUpPointers(ZELSDKInstance* instance) {
  /* Addresses the library never gave out: one in readable memory of the
   * program's own, one where nothing is mapped. */
  static unsigned char memory[256];
  (void)instance;
  memset(memory, 0xa5, sizeof memory);
  answersAsNull((ZELSDKPlayerHandle*)(void*)memory, "a pointer into the program's memory");
  answersAsNull((ZELSDKPlayerHandle*)(uintptr_t)0x7654321, "a pointer to nothing");
  instanceAnswersAsNull((ZELSDKInstance*)(void*)memory, "an instance pointer into the program's memory");
  instanceAnswersAsNull((ZELSDKInstance*)(uintptr_t)0x7654321, "an instance pointer to nothing");
}

static void destroyedInstance(ZELSDKInstance* instance) {
  ZELSDKInstance* other = ZELSDKCreateInstance();
  Slot slot;
  (void)instance;
  memset(&slot, 0, sizeof slot);
  check(other != NULL && makePlayer(other, &slot), "destroyed instance: a handle made on it");
  check(ZELSDKDestroyInstance(other) == 0, "destroyed instance: destroyed");
  instanceAnswersAsNull(other, "a destroyed instance");
  /* Its handle stays valid, as one without a player, until destroyed. */
  check(ZELSDKPlayerPause(slot.handle) == -1 && ZELSDKPlayerStopPlay(slot.handle) == 0 &&
            ZELSDKPlayerSetDecodeMode(slot.handle, ZELSDK_DECODE_MODE_SOFTWARE_ONLY) == 0,
        "destroyed instance: its handle answers as without a player");
  check(ZELSDKDestroyPlayer(slot.handle) == 0, "destroyed instance: its handle destroyed");
  answersAsNull(slot.handle, "the destroyed handle of a destroyed instance");
}

static void stopTwice(ZELSDKInstance* instance) {
  Slot slot;
  memset(&slot, 0, sizeof slot);
  check(makePlayer(instance, &slot) && startLive(&slot), "stop twice: playing");
  check(ZELSDKPlayerStopPlay(slot.handle) == 0, "stop twice: the first stop gives 0");
  check(ZELSDKPlayerStopPlay(slot.handle) == 0, "stop twice: the second stop gives 0");
  fence(&slot);
  check(noLateCallbacks(&slot, "stop twice"), "stop twice: nothing after the second stop returned");
  printf("stop twice: %d ends, %d stop reports\n", slot.ends, slot.stopReports);
  check(slot.stopReports == 2 && slot.ends == 2, "stop twice: each stop reported (6, 0, 0) once");
  check(startLive(&slot), "stop twice: the handle plays again");
  check(ZELSDKDestroyPlayer(slot.handle) == 0, "stop twice: destroyed");
}

static void destroyInsideCallback(ZELSDKInstance* instance) {
  Slot slot;
  memset(&slot, 0, sizeof slot);
  check(makePlayer(instance, &slot), "destroy inside a callback: made");
  pthread_mutex_lock(&mutex);
  slot.destroyInside = 1;
  pthread_mutex_unlock(&mutex);
  ZELSDKPlayerStartPlay(slot.handle, url, kRelayVersion, kStreamingVersion, 2, NULL);
  check(waitFor(&slot, destroyedInside, 30), "destroy inside a callback: the callback returned");
  check(slot.destroyAnswer == -1, "destroy inside a callback: refused with -1");
  check(ZELSDKPlayerStopPlay(slot.handle) == 0, "destroy inside a callback: the handle still stops");
  check(ZELSDKDestroyPlayer(slot.handle) == 0, "destroy inside a callback: destroyed outside it");
}

static void stopInsideCallback(ZELSDKInstance* instance) {
  Slot slot;
  memset(&slot, 0, sizeof slot);
  check(makePlayer(instance, &slot), "stop inside a callback: made");
  pthread_mutex_lock(&mutex);
  slot.stopInside = 1;
  pthread_mutex_unlock(&mutex);
  ZELSDKPlayerStartPlay(slot.handle, url, kRelayVersion, kStreamingVersion, 2, NULL);
  check(waitFor(&slot, stoppedInside, 30), "stop inside a callback: the stop returned inside it");
  check(slot.stopAnswer == 0 && slot.stopReports == 1, "stop inside a callback: 0 and one (6, 0, 0)");
  fence(&slot);
  check(noLateCallbacks(&slot, "stop inside a callback"), "stop inside a callback: nothing after it");
  check(ZELSDKDestroyPlayer(slot.handle) == 0, "stop inside a callback: destroyed");
}

static const BadCase kBadCases[] = {
    {"a destroyed handle", destroyedHandle},
    {"made-up pointers", madeUpPointers},
    {"a destroyed instance", destroyedInstance},
    {"stop twice", stopTwice},
    {"destroy inside a callback", destroyInsideCallback},
    {"stop inside a callback", stopInsideCallback},
};

static void badInput(const char* folder) {
  size_t i;
  ZELSDKInstance* instance = createInstance();
  (void)folder;
  check(instance != NULL && askUrl(instance), "bad input: stream address given");
  for (i = 0; i < sizeof kBadCases / sizeof kBadCases[0]; ++i) {
    printf("-- %s\n", kBadCases[i].name);
    kBadCases[i].run(instance);
  }
  check(ZELSDKDestroyInstance(instance) == 0, "bad input: instance destroyed");
}

/* A recording stopped once reports its end once, with its file. */
static void recordOnce(const char* folder) {
  Slot slot;
  ZELSDKInstance* instance = createInstance();
  memset(&slot, 0, sizeof slot);
  check(instance != NULL && askUrl(instance) && makePlayer(instance, &slot) && startLive(&slot), "record: playing");
  check(ZELSDKPlayerStartRecord(slot.handle, folder) == 0, "record: asked");
  check(waitFor(&slot, recordStarted, 10), "record: started");
  pause_ms(2000);
  check(ZELSDKPlayerStopRecord(slot.handle) == 0, "record: stop asked");
  check(waitFor(&slot, recordStopped, 10), "record: the stop reported");
  pause_ms(1000);
  pthread_mutex_lock(&mutex);
  printf("record: %d start reports, %d stop reports (%d with a path) %s\n", slot.recordStarts, slot.recordStops,
         slot.recordStopsWithPath, slot.recordPath);
  check(slot.recordStops == 1 && slot.recordStopsWithPath == 1, "record: one stop report, with its path");
  pthread_mutex_unlock(&mutex);
  check(access(slot.recordPath, R_OK) == 0, "record: the file is there");
  check(ZELSDKPlayerStopPlay(slot.handle) == 0, "record: stopped");
  check(ZELSDKDestroyPlayer(slot.handle) == 0, "record: destroyed");
  check(ZELSDKDestroyInstance(instance) == 0, "record: instance destroyed");
}

/* Over kFenceCycles stops, no callback after ZELSDKPlayerStopPlay
 * returned: kFencePlayers handles play at once, each stopped in turn while the
 * others still report, and started again in the next round. */
static void stopFence(const char* folder) {
  static Slot slots[kFencePlayers];
  int round, i;
  int made = 0, starts = 0, stops = 0, quiet = 0, once = 0;
  char line[160];
  ZELSDKInstance* instance = createInstance();
  (void)folder;
  check(instance != NULL && askUrl(instance), "fence: stream address given");
  for (i = 0; i < kFencePlayers; ++i) made += makePlayer(instance, &slots[i]);
  check(made == kFencePlayers, "fence: handles made");
  for (round = 0; round < kFenceCycles / kFencePlayers; ++round) {
    for (i = 0; i < kFencePlayers; ++i) {
      pthread_mutex_lock(&mutex);
      slots[i].late = 0;
      slots[i].stopReports = 0;
      pthread_mutex_unlock(&mutex);
      starts += startLive(&slots[i]);
    }
    for (i = 0; i < kFencePlayers; ++i) {
      int reports;
      (void)waitFor(&slots[i], hasPlayTime, 5);
      stops += ZELSDKPlayerStopPlay(slots[i].handle) == 0;
      fence(&slots[i]);
      pthread_mutex_lock(&mutex);
      reports = slots[i].stopReports;
      pthread_mutex_unlock(&mutex);
      once += reports == 1;
    }
    pause_ms(300);
    for (i = 0; i < kFencePlayers; ++i) quiet += noLateCallbacksYet(&slots[i], "fence");
  }
  snprintf(line, sizeof line, "fence: %d of %d plays reached state 2", starts, kFenceCycles);
  check(starts == kFenceCycles, line);
  check(stops == kFenceCycles, "fence: every stop gave 0");
  snprintf(line, sizeof line, "fence: %d of %d stops reported (6, 0, 0) once before returning", once, kFenceCycles);
  check(once == kFenceCycles, line);
  snprintf(line, sizeof line, "fence: %d of %d stops had no callback after they returned", quiet, kFenceCycles);
  check(quiet == kFenceCycles, line);
  for (i = 0; i < kFencePlayers; ++i) check(ZELSDKDestroyPlayer(slots[i].handle) == 0, "fence: destroyed");
  check(ZELSDKDestroyInstance(instance) == 0, "fence: instance destroyed");
}

typedef struct Case {
  const char* name;
  void (*run)(const char* folder);
} Case;

static const Case kCases[] = {
    {"instance-cycles", instanceCycles}, {"player-cycles", playerCycles}, {"bad-input", badInput},
    {"record-once", recordOnce},         {"stop-fence", stopFence},
};

int main(int argc, char** argv) {
  size_t i;
  if (argc < 2 || getenv("ZELSIM_ACCESS_KEY") == NULL || getenv("ZELSIM_SECRET_KEY") == NULL) {
    fprintf(stderr, "usage: ZELSIM_ACCESS_KEY=... ZELSIM_SECRET_KEY=... %s CASE [FOLDER]\n", argv[0]);
    return 2;
  }
  /* One write per line, so the library's log lines cannot split them. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    if (strcmp(argv[1], kCases[i].name) != 0) continue;
    kCases[i].run(argc > 2 ? argv[2] : "/tmp");
    printf("%s\n", failures == 0 ? "ALL OK" : "SOME CHECKS FAILED");
    return failures == 0 ? 0 : 1;
  }
  fprintf(stderr, "unknown case %s; the cases:", argv[1]);
  for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) fprintf(stderr, " %s", kCases[i].name);
  fprintf(stderr, "\n");
  return 2;
}
