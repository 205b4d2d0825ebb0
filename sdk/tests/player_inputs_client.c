/*
 * A C99 client of the installed library that plays a device's recordings
 * the way integrators get it wrong and right. Prints one line per finding
 * and exits 0 only when every check held.
 *
 *   DISPLAY=:N ZELSIM_ACCESS_KEY=... ZELSIM_SECRET_KEY=... \
 *     player_inputs_client QRCODE RELAY_VERSION STREAMING_VERSION DAY PHASE
 *
 * DAY (yyyyMMdd) is searched for the recording every playback plays.
 * PHASE "inputs" runs the table of bad inputs, each on a player of its own;
 * "rate" plays the recording at 1/4, 1/2, 1, 2 and 4 in parallel players
 * and prints "rate N/D R" (played time over real time) for each.
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ZELCloudSDK.h"

enum { kWidth = 320, kHeight = 180, kMaxStates = 16, kMaxTimes = 256 };
/* The play states waited for: every end state lies from kFirstEnd to kLastEnd. */
enum {
  kPlaying = ZELSDK_PLAY_STATE_PLAYING,
  kFirstEnd = ZELSDK_PLAY_STATE_FINISHED,
  kLastEnd = ZELSDK_PLAY_STATE_STOPPED
};

/* The recording types every playback asks for. */
static const int kTypes[] = {1, 2};

static int failures = 0;

static void check(int ok, const char* what) {
  printf("%s %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

static int64_t nowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void sleepMs(int ms) {
  struct timespec pause;
  pause.tv_sec = ms / 1000;
  pause.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&pause, NULL);
}

/* What one player reported, under its own lock. */
typedef struct Seen {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int states[kMaxStates][3];
  int64_t stateAt[kMaxStates];
  int stateCount;
  /* Each play time that differs from the one before, with when it came. */
  int64_t times[kMaxTimes];
  int64_t timesAt[kMaxTimes];
  int timeCount;
} Seen;

static void seenInit(Seen* seen) {
  memset(seen, 0, sizeof *seen);
  pthread_mutex_init(&seen->mutex, NULL);
  pthread_cond_init(&seen->cond, NULL);
}

static void seenFree(Seen* seen) {
  pthread_mutex_destroy(&seen->mutex);
  pthread_cond_destroy(&seen->cond);
}

static void onPlayState(int32_t state, int32_t reason, int32_t code, ZELSDKPlayerHandle* player, void* context) {
  Seen* seen = (Seen*)context;
  (void)player;
  pthread_mutex_lock(&seen->mutex);
  if (seen->stateCount < kMaxStates) {
    seen->states[seen->stateCount][0] = state;
    seen->states[seen->stateCount][1] = reason;
    seen->states[seen->stateCount][2] = code;
    seen->stateAt[seen->stateCount] = nowMs();
    seen->stateCount++;
  }
  pthread_cond_broadcast(&seen->cond);
  pthread_mutex_unlock(&seen->mutex);
}

static void onPlayTime(int64_t playTime, ZELSDKPlayerHandle* player, void* context) {
  Seen* seen = (Seen*)context;
  (void)player;
  pthread_mutex_lock(&seen->mutex);
  if (seen->timeCount < kMaxTimes && (seen->timeCount == 0 || seen->times[seen->timeCount - 1] != playTime)) {
    seen->times[seen->timeCount] = playTime;
    seen->timesAt[seen->timeCount] = nowMs();
    seen->timeCount++;
  }
  pthread_cond_broadcast(&seen->cond);
  pthread_mutex_unlock(&seen->mutex);
}

/* Index of the first play state from low to high, or -1 (under the lock). */
static int findState(const Seen* seen, int low, int high) {
  int i;
  for (i = 0; i < seen->stateCount; ++i) {
    if (seen->states[i][0] >= low && seen->states[i][0] <= high) return i;
  }
  return -1;
}

static int ended(Seen* seen) { return findState(seen, kFirstEnd, kLastEnd) >= 0; }
static int playing(Seen* seen) { return findState(seen, kPlaying, kPlaying) >= 0 || ended(seen); }
static int timed(Seen* seen) { return seen->timeCount > 0; }

/* Waits up to ms for done(seen). */
static int waitFor(Seen* seen, int (*done)(Seen*), int ms) {
  struct timespec deadline;
  int result;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += (long)(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&seen->mutex);
  while (!done(seen)) {
    if (pthread_cond_timedwait(&seen->cond, &seen->mutex, &deadline) != 0) break;
  }
  result = done(seen);
  pthread_mutex_unlock(&seen->mutex);
  return result;
}

static void printStates(const char* label, Seen* seen) {
  int i;
  pthread_mutex_lock(&seen->mutex);
  printf("%s states", label);
  for (i = 0; i < seen->stateCount; ++i)
    printf(" (%d, %d, %d)", seen->states[i][0], seen->states[i][1], seen->states[i][2]);
  printf("\n");
  pthread_mutex_unlock(&seen->mutex);
}

/* What every playback plays: the day's first recording, in milliseconds. */
typedef struct Target {
  const char* qrCode;
  const char* relayVersion;
  const char* streamingVersion;
  char url[1024];
  int64_t startMs;
  int64_t endMs;
  ZELSDKInstance* instance;
} Target;

typedef struct Answer {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int calls;
  int32_t code;
  char text[1024];
  int64_t startTime;
  int64_t endTime;
  int count;
} Answer;

static void onUrl(void* userData, ZELSDKResponse* response) {
  Answer* answer = (Answer*)userData;
  pthread_mutex_lock(&answer->mutex);
  answer->calls++;
  answer->code = response->code;
  if (response->code == 0 && response->data != NULL) {
    snprintf(answer->text, sizeof answer->text, "%s", (const char*)response->data);
  }
  pthread_cond_broadcast(&answer->cond);
  pthread_mutex_unlock(&answer->mutex);
}

static void onSearch(void* userData, ZELSDKResponse* response) {
  Answer* answer = (Answer*)userData;
  pthread_mutex_lock(&answer->mutex);
  answer->calls++;
  answer->code = response->code;
  if (response->code == 0 && response->data != NULL) {
    const ZELSDKList* list = (const ZELSDKList*)response->data;
    answer->count = list->count;
    if (list->count > 0) {
      answer->startTime = ((const ZELSDKPlaybackEvent*)list->items)[0].startTime;
      answer->endTime = ((const ZELSDKPlaybackEvent*)list->items)[0].endTime;
    }
  }
  pthread_cond_broadcast(&answer->cond);
  pthread_mutex_unlock(&answer->mutex);
}

static int awaitAnswer(Answer* answer, int seconds) {
  struct timespec deadline;
  int result;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += seconds;
  pthread_mutex_lock(&answer->mutex);
  while (answer->calls == 0) {
    if (pthread_cond_timedwait(&answer->cond, &answer->mutex, &deadline) != 0) break;
  }
  result = answer->calls > 0 && answer->code == 0;
  pthread_mutex_unlock(&answer->mutex);
  return result;
}

static int findTarget(Target* target, const char* day) {
  Answer answer;
  ZELSDKCallback callback;
  int ok;
  memset(&answer, 0, sizeof answer);
  pthread_mutex_init(&answer.mutex, NULL);
  pthread_cond_init(&answer.cond, NULL);
  callback.function = onUrl;
  callback.userData = &answer;
  ok = ZELSDKGetStreamRequestUrl(target->instance, callback, target->qrCode, "", "video", 2, 1) > 0 &&
       awaitAnswer(&answer, 30) && answer.text[0] != 0;
  check(ok, "stream address given");
  snprintf(target->url, sizeof target->url, "%s", answer.text);
  answer.calls = 0;
  callback.function = onSearch;
  ok = ok && ZELSDKSearchVideo(target->instance, callback, target->qrCode, "", 1, day, 0, 9) > 0 &&
       awaitAnswer(&answer, 30) && answer.count > 0;
  check(ok, "a recording found");
  /* The search gives seconds, the playback start takes milliseconds. */
  target->startMs = answer.startTime * 1000;
  target->endMs = answer.endTime * 1000;
  printf("recording %lld %lld\n", (long long)answer.startTime, (long long)answer.endTime);
  pthread_mutex_destroy(&answer.mutex);
  pthread_cond_destroy(&answer.cond);
  return ok;
}

static ZELSDKPlayerHandle* newPlayer(const Target* target, Seen* seen) {
  ZELSDKPlayerCallbacks callbacks;
  ZELSDKPlayerHandle* player = ZELSDKCreatePlayer(target->instance, target->qrCode, "", 1, 0);
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.onPlayState = onPlayState;
  callbacks.onPlayTime = onPlayTime;
  ZELSDKPlayerSetCallbackContext(player, callbacks, seen);
  return player;
}

static void startPlayback(const Target* target, ZELSDKPlayerHandle* player, void* window) {
  ZELSDKPlayerStartPlayback(player, target->url, target->relayVersion, target->streamingVersion, target->startMs,
                            target->endMs, kTypes, 2, 0, window);
}

static Window newWindow(Display* x) {
  const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, kWidth, kHeight, 0, 0, 0);
  XMapWindow(x, window);
  XSync(x, False);
  return window;
}

/* Played time over real time from the second play time that came at or
 * after fromMs (the first re-anchors after the speed change's seek, and
 * may wait for the buffer) to the last one: the least-squares slope of
 * play time against arrival time, so that one report delivered late on a
 * busy machine moves the figure by its share of the window, not by all
 * of its delay; 0 with fewer than two. */
static double rateSince(Seen* seen, int64_t fromMs, int64_t* spanMs) {
  int i;
  int first = -1;
  int skipped = 0;
  int last = -1;
  double rate = 0.0;
  pthread_mutex_lock(&seen->mutex);
  for (i = 0; i < seen->timeCount; ++i) {
    if (seen->timesAt[i] < fromMs) continue;
    if (!skipped) {
      skipped = 1;
      continue;
    }
    if (first < 0) first = i;
    last = i;
  }
  *spanMs = 0;
  if (first >= 0 && last > first) {
    double meanAt = 0.0;
    double meanTime = 0.0;
    double across = 0.0;
    double spread = 0.0;
    const int count = last - first + 1;
    for (i = first; i <= last; ++i) {
      meanAt += (double)(seen->timesAt[i] - seen->timesAt[first]) / count;
      meanTime += (double)(seen->times[i] - seen->times[first]) / count;
    }
    for (i = first; i <= last; ++i) {
      const double at = (double)(seen->timesAt[i] - seen->timesAt[first]) - meanAt;
      across += at * ((double)(seen->times[i] - seen->times[first]) - meanTime);
      spread += at * at;
    }
    *spanMs = seen->timesAt[last] - seen->timesAt[first];
    if (spread > 0.0) rate = across / spread;
  }
  pthread_mutex_unlock(&seen->mutex);
  return rate;
}

/* The last play state of a player that ended, as "(state, reason, code)"
 * for the caller to compare, or 0 when none ended in ms. */
static int endedWith(Seen* seen, const char* label, int ms, int want) {
  char what[160];
  int last[3] = {0, 0, 0};
  const int done = waitFor(seen, ended, ms);
  pthread_mutex_lock(&seen->mutex);
  if (done) memcpy(last, seen->states[findState(seen, kFirstEnd, kLastEnd)], sizeof last);
  pthread_mutex_unlock(&seen->mutex);
  printStates(label, seen);
  printf("%s end (%d, %d, %d)\n", label, last[0], last[1], last[2]);
  snprintf(what, sizeof what, "%s the play ended with state %d", label, want);
  check(done && last[0] == want, what);
  return done;
}

static void inputsPhase(const Target* target, Display* x) {
  static const int badSpeeds[][2] = {{0, 1}, {1, 0}, {0, 0}, {-1, 1}, {1, -1}, {-2, -4}, {-4, 1}};
  static const struct {
    float volume;
    int32_t result;
  } volumes[] = {{-0.01f, -1}, {1.01f, -1}, {-1.0f, -1}, {100.0f, -1}, {0.0f, 0}, {0.5f, 0}, {1.0f, 0}};
  const Window window = newWindow(x);
  Seen seen;
  ZELSDKPlayerHandle* player;
  size_t i;
  char what[160];

  /* An id the display has no window for: the start ends, and the process
   * lives on (it used to die a few seconds later). */
  seenInit(&seen);
  player = newPlayer(target, &seen);
  startPlayback(target, player, (void*)(uintptr_t)0x7654321);
  endedWith(&seen, "not a window:", 20000, ZELSDK_PLAY_STATE_FAILED);
  sleepMs(4000);
  check(ZELSDKPlayerStopPlay(player) == 0 && ZELSDKDestroyPlayer(player) == 0, "not a window: stopped and freed");
  seenFree(&seen);

  /* No window at all: plays without a picture. */
  seenInit(&seen);
  player = newPlayer(target, &seen);
  startPlayback(target, player, NULL);
  check(waitFor(&seen, playing, 30000) && findState(&seen, kPlaying, kPlaying) >= 0 && !ended(&seen),
        "no window: playing");
  sleepMs(1000);
  check(!waitFor(&seen, ended, 0), "no window: still playing");
  check(ZELSDKPlayerStopPlay(player) == 0 && ZELSDKDestroyPlayer(player) == 0, "no window: stopped and freed");
  seenFree(&seen);

  /* Speeds and volumes the header rules out, on a play that goes on. */
  seenInit(&seen);
  player = newPlayer(target, &seen);
  startPlayback(target, player, (void*)(uintptr_t)window);
  check(waitFor(&seen, playing, 30000) && findState(&seen, kPlaying, kPlaying) >= 0, "playback: playing");
  for (i = 0; i < sizeof badSpeeds / sizeof badSpeeds[0]; ++i) {
    const int32_t result = ZELSDKPlayerSetSpeed(player, badSpeeds[i][0], badSpeeds[i][1]);
    snprintf(what, sizeof what, "speed %d/%d refused: %d", badSpeeds[i][0], badSpeeds[i][1], result);
    check(result == 0, what);
  }
  {
    const int32_t result = ZELSDKPlayerSetVolume(player, NAN);
    snprintf(what, sizeof what, "volume nan refused: %d", result);
    check(result == -1, what);
  }
  for (i = 0; i < sizeof volumes / sizeof volumes[0]; ++i) {
    const int32_t result = ZELSDKPlayerSetVolume(player, volumes[i].volume);
    snprintf(what, sizeof what, "volume %g gives %d: %d", volumes[i].volume, volumes[i].result, result);
    check(result == volumes[i].result, what);
  }
  sleepMs(1000);
  check(!waitFor(&seen, ended, 0), "playback: still playing after the refused settings");
  printf("settings-done\n");

  /* A minute past the end of the played range, on the same day. */
  check(ZELSDKPlayerSeek(player, target->endMs + 60000) == 1, "seek past the end accepted");
  endedWith(&seen, "seek past the end:", 10000, ZELSDK_PLAY_STATE_FAILED);
  check(ZELSDKPlayerStopPlay(player) == 0 && ZELSDKDestroyPlayer(player) == 0, "seek past the end: freed");
  seenFree(&seen);

  /* Two seconds before the end: the normal end, for comparison. */
  seenInit(&seen);
  player = newPlayer(target, &seen);
  startPlayback(target, player, (void*)(uintptr_t)window);
  check(waitFor(&seen, playing, 30000) && findState(&seen, kPlaying, kPlaying) >= 0, "near the end: playing");
  check(ZELSDKPlayerSeek(player, target->endMs - 2000) == 1, "seek near the end accepted");
  endedWith(&seen, "near the end:", 15000, ZELSDK_PLAY_STATE_FINISHED);
  check(ZELSDKPlayerStopPlay(player) == 0 && ZELSDKDestroyPlayer(player) == 0, "near the end: freed");
  seenFree(&seen);
  XDestroyWindow(x, window);
}

enum { kRates = 5 };

static void ratePhase(const Target* target, Display* x) {
  static const int speeds[kRates][2] = {{1, 4}, {1, 2}, {1, 1}, {2, 1}, {4, 1}};
#ifdef ZEL_SANITIZED_CLIENT
  /* A sanitized build decodes five instrumented players at once: some of
   * their first pictures come seconds late there (not traced), and a late
   * report weighs more in the few a slow row gets; the plain build holds
   * the 1 s the header promises. */
  enum { kFirstPlayTimeBoundMs = 3000 };
  static const double kTolerance = 0.10;
#else
  enum { kFirstPlayTimeBoundMs = 1000 };
  static const double kTolerance = 0.05;
#endif
  Seen seen[kRates];
  ZELSDKPlayerHandle* players[kRates];
  Window windows[kRates];
  int64_t from;
  int i;
  for (i = 0; i < kRates; ++i) {
    seenInit(&seen[i]);
    windows[i] = newWindow(x);
    players[i] = newPlayer(target, &seen[i]);
    ZELSDKPlayerStartPlayback(players[i], target->url, target->relayVersion, target->streamingVersion, target->startMs,
                              target->endMs, kTypes, 2, 0, (void*)(uintptr_t)windows[i]);
  }
  for (i = 0; i < kRates; ++i) {
    char what[128];
    int at;
    int64_t delay = -1;
    snprintf(what, sizeof what, "%d/%d: play state 2", speeds[i][0], speeds[i][1]);
    if (!waitFor(&seen[i], playing, 30000) || findState(&seen[i], kPlaying, kPlaying) < 0) printStates(what, &seen[i]);
    check(findState(&seen[i], kPlaying, kPlaying) >= 0, what);
    waitFor(&seen[i], timed, 5000);
    pthread_mutex_lock(&seen[i].mutex);
    at = findState(&seen[i], kPlaying, kPlaying);
    if (at >= 0 && seen[i].timeCount > 0) delay = seen[i].timesAt[0] - seen[i].stateAt[at];
    pthread_mutex_unlock(&seen[i].mutex);
    printf("first-play-time %d/%d %lld ms after state 2\n", speeds[i][0], speeds[i][1], (long long)delay);
    snprintf(what, sizeof what, "%d/%d: a play time within %d ms of state 2", speeds[i][0], speeds[i][1],
             kFirstPlayTimeBoundMs);
    check(delay >= 0 && delay <= kFirstPlayTimeBoundMs, what);
  }
  for (i = 0; i < kRates; ++i) {
    char what[128];
    snprintf(what, sizeof what, "%d/%d: speed accepted", speeds[i][0], speeds[i][1]);
    check(ZELSDKPlayerSetSpeed(players[i], speeds[i][0], speeds[i][1]) == 1, what);
  }
  /* The speed change seeks to the time played, so the new pace starts
   * with a flush; every row then needs 3 s of play times (a slow one
   * buffers longer first). */
  from = nowMs() + 500;
  for (i = 0; i < kRates; ++i) {
    char what[128];
    int64_t span = 0;
    const double want = (double)speeds[i][0] / speeds[i][1];
    double rate = 0.0;
    const int64_t deadline = nowMs() + 20000;
    while ((rate = rateSince(&seen[i], from, &span)), span < 3000 && nowMs() < deadline) sleepMs(100);
    printf("rate %d/%d %.3f over %lld ms\n", speeds[i][0], speeds[i][1], rate, (long long)span);
    snprintf(what, sizeof what, "%d/%d: play time advances at the set speed", speeds[i][0], speeds[i][1]);
    check(span >= 3000 && fabs(rate - want) <= kTolerance * want, what);
  }
  for (i = 0; i < kRates; ++i) {
    ZELSDKPlayerStopPlay(players[i]);
    ZELSDKDestroyPlayer(players[i]);
    XDestroyWindow(x, windows[i]);
    seenFree(&seen[i]);
  }
}

int main(int argc, char** argv) {
  const char* accessKey = getenv("ZELSIM_ACCESS_KEY");
  const char* secretKey = getenv("ZELSIM_SECRET_KEY");
  Target target;
  Display* x;

  if (argc != 6 || accessKey == NULL || secretKey == NULL) {
    fprintf(stderr,
            "usage: player_inputs_client QRCODE RELAY_VERSION STREAMING_VERSION DAY inputs|rate "
            "(keys in the environment)\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  x = XOpenDisplay(NULL);
  if (x == NULL) {
    fprintf(stderr, "no X display\n");
    return 2;
  }
  memset(&target, 0, sizeof target);
  target.qrCode = argv[1];
  target.relayVersion = argv[2];
  target.streamingVersion = argv[3];
  target.instance = ZELSDKCreateInstance();
  check(target.instance != NULL && ZELSDKSetAKSK(target.instance, accessKey, secretKey) == 0, "instance with its keys");
  if (findTarget(&target, argv[4])) {
    if (strcmp(argv[5], "rate") == 0)
      ratePhase(&target, x);
    else
      inputsPhase(&target, x);
  }
  check(ZELSDKDestroyInstance(target.instance) == 0, "instance destroyed");
  XCloseDisplay(x);
  printf("%s\n", failures == 0 ? "ALL OK" : "SOME CHECKS FAILED");
  return failures == 0 ? 0 : 1;
}
