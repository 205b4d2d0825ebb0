/*
 * A C99 client that loads the library with region listings and destroys
 * instances under that load, counting every callback of every request.
 * Prints one line per finding and exits 0 only when every check held.
 *
 *   ZELSIM_ACCESS_KEY=... ZELSIM_SECRET_KEY=... teardown_client PHASE STOPPED
 *
 * PHASE is one of
 *   load     1000 requests at once, each answered exactly once with 0;
 *   destroy  200 requests, then the last instance destroyed at once: each
 *            request called back exactly once, with 0 or STOPPED;
 *   cycles   three rounds of create, 50 requests, destroy (each request
 *            called back exactly once, with 0 or STOPPED), then a fresh
 *            instance whose 50 requests all succeed.
 * STOPPED is the library's code for a stopped network layer; the driver
 * passes it so that this file needs nothing beyond the public header.
 */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ZELCloudSDK.h"

typedef struct Slot {
  int calls;
  int32_t code;
} Slot;

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
static int answered = 0; /* slots called back at least once */
static int failures = 0;
static int32_t stoppedCode = 0;

static void check(int ok, const char* what) {
  printf("%s %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

static void onRegions(void* userData, ZELSDKResponse* response) {
  Slot* slot = (Slot*)userData;
  pthread_mutex_lock(&mutex);
  if (slot->calls++ == 0) ++answered;
  slot->code = response->code;
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&mutex);
}

/* Posts count region listings on instance into slots; how many were
 * posted. */
static int post(ZELSDKInstance* instance, Slot* slots, int count) {
  ZELSDKCallback callback;
  int posted = 0;
  int i;
  callback.function = onRegions;
  for (i = 0; i < count; ++i) {
    callback.userData = &slots[i];
    if (ZELSDKGetPagedRootRegions(instance, callback, 0, 20, 0) > 0) ++posted;
  }
  return posted;
}

/* Waits up to seconds until answered reaches target. */
static void awaitAnswered(int target, int seconds) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += seconds;
  pthread_mutex_lock(&mutex);
  while (answered < target) {
    if (pthread_cond_timedwait(&cond, &mutex, &deadline) != 0) break;
  }
  pthread_mutex_unlock(&mutex);
}

/* awaitAnswered, then a little more so that a second callback of any
 * request would show. */
static void waitAnswered(int target, int seconds) {
  struct timespec pause = {0, 300000000};
  awaitAnswered(target, seconds);
  nanosleep(&pause, NULL);
}

/* Checks that each of count slots was called back exactly once, with 0 or
 * (when stoppedAllowed) the stopped code. */
static void tally(const char* what, const Slot* slots, int count, int stoppedAllowed) {
  int never = 0, doubles = 0, ok = 0, stopped = 0, other = 0;
  int32_t firstOther = 0;
  int i;
  char line[160];
  pthread_mutex_lock(&mutex);
  for (i = 0; i < count; ++i) {
    if (slots[i].calls == 0) {
      ++never;
      continue;
    }
    if (slots[i].calls > 1) ++doubles;
    if (slots[i].code == 0) {
      ++ok;
    } else if (slots[i].code == stoppedCode) {
      ++stopped;
    } else {
      if (other++ == 0) firstOther = slots[i].code;
    }
  }
  pthread_mutex_unlock(&mutex);
  printf(
      "%s: %d requests, %d never called back, %d called back more than once, %d succeeded, %d stopped, "
      "%d other (first %d)\n",
      what, count, never, doubles, ok, stopped, other, (int)firstOther);
  snprintf(line, sizeof line, "%s: every request called back exactly once", what);
  check(never == 0 && doubles == 0, line);
  snprintf(line, sizeof line, "%s: every outcome %s", what, stoppedAllowed ? "0 or stopped" : "0");
  check(other == 0 && (stoppedAllowed || stopped == 0), line);
}

static ZELSDKInstance* createWithKeys(int setKeys) {
  ZELSDKInstance* instance = ZELSDKCreateInstance();
  check(instance != NULL, "instance created");
  if (setKeys) {
    check(ZELSDKSetAKSK(instance, getenv("ZELSIM_ACCESS_KEY"), getenv("ZELSIM_SECRET_KEY")) == 0, "keys posted");
  }
  return instance;
}

static void runLoad(void) {
  enum { kCount = 1000 };
  static Slot slots[kCount];
  ZELSDKInstance* instance = createWithKeys(1);
  check(post(instance, slots, kCount) == kCount, "1000 requests posted");
  waitAnswered(kCount, 120);
  tally("load", slots, kCount, 0);
  check(ZELSDKDestroyInstance(instance) == 0, "instance destroyed");
}

static void runDestroy(void) {
  enum { kCount = 200 };
  static Slot slots[kCount];
  ZELSDKInstance* instance = createWithKeys(1);
  check(post(instance, slots, kCount) == kCount, "200 requests posted");
  /* The first answer shows the connections are up: the rest are on the
   * wire or waiting for a connection. */
  awaitAnswered(1, 30);
  check(ZELSDKDestroyInstance(instance) == 0, "last instance destroyed with the requests in flight");
  waitAnswered(kCount, 30);
  tally("destroy", slots, kCount, 1);
}

static void runCycles(void) {
  enum { kRounds = 3, kEach = 50 };
  static Slot rounds[kRounds * kEach];
  static Slot fresh[kEach];
  ZELSDKInstance* instance;
  int round;
  for (round = 0; round < kRounds; ++round) {
    /* The keys belong to the process: the first round's pair signs every
     * later instance's requests too. */
    instance = createWithKeys(round == 0);
    check(post(instance, &rounds[round * kEach], kEach) == kEach, "50 requests posted");
    awaitAnswered(round * kEach + 1, 30);
    check(ZELSDKDestroyInstance(instance) == 0, "instance destroyed with its requests in flight");
  }
  waitAnswered(kRounds * kEach, 30);
  tally("cycles", rounds, kRounds * kEach, 1);

  pthread_mutex_lock(&mutex);
  answered = 0;
  pthread_mutex_unlock(&mutex);
  instance = createWithKeys(0);
  check(post(instance, fresh, kEach) == kEach, "50 requests posted on a fresh instance");
  waitAnswered(kEach, 30);
  tally("fresh instance", fresh, kEach, 0);
  check(ZELSDKDestroyInstance(instance) == 0, "fresh instance destroyed");
}

int main(int argc, char** argv) {
  if (argc != 3 || getenv("ZELSIM_ACCESS_KEY") == NULL || getenv("ZELSIM_SECRET_KEY") == NULL) {
    fprintf(stderr, "usage: ZELSIM_ACCESS_KEY=... ZELSIM_SECRET_KEY=... %s load|destroy|cycles STOPPED\n", argv[0]);
    return 2;
  }
  /* One write per line, so the library's log lines on the same output
   * cannot split them. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  stoppedCode = (int32_t)strtol(argv[2], NULL, 10);
  if (strcmp(argv[1], "load") == 0) {
    runLoad();
  } else if (strcmp(argv[1], "destroy") == 0) {
    runDestroy();
  } else if (strcmp(argv[1], "cycles") == 0) {
    runCycles();
  } else {
    fprintf(stderr, "unknown phase %s\n", argv[1]);
    return 2;
  }
  printf("%s\n", failures == 0 ? "ALL OK" : "SOME CHECKS FAILED");
  return failures == 0 ? 0 : 1;
}
