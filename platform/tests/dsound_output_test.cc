// The DirectSound output stand-in on a manual clock: cursor, notifications,
// Lock at the wrap, the volume range and the WAV sink.
#include "platform/dsound/dsound_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/clock.h"

namespace vutil::platform {
namespace {

// The derived fields must agree with the others: 1 channel of 16 bits makes a 2-byte block, and
// 8000 blocks a second make 16000 bytes. One millisecond is therefore 16 bytes, which the cursor
// checks below rely on.
WAVEFORMATEX mono8k() {
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = 8000;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 2;
  f.nAvgBytesPerSec = 16000;
  return f;
}

// Owns the three references a test needs and releases them in the reverse of the order in which
// Make obtained them, also when an assertion ends the test early.
struct Buffers {
  IDirectSound8* device = nullptr;
  IDirectSoundBuffer* created = nullptr;
  IDirectSoundBuffer8* buffer = nullptr;
  ~Buffers() {
    safeRelease(&buffer);
    safeRelease(&created);
    safeRelease(&device);
  }
  // A failed ASSERT here returns from Make only; the calling test goes on, with the remaining
  // pointers still null.
  void Make(uint32_t bytes) {
    ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), S_OK);
    ASSERT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_NORMAL), S_OK);
    const WAVEFORMATEX f = mono8k();
    DSBUFFERDESC desc;
    desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2;
    desc.dwBufferBytes = bytes;
    // The descriptor points at the local f, which is gone once Make returns.
    desc.lpwfxFormat = &f;
    ASSERT_EQ(device->CreateSoundBuffer(&desc, &created, nullptr), S_OK);
    ASSERT_EQ(created->QueryInterface(IID_IDirectSoundBuffer8, reinterpret_cast<void**>(&buffer)), S_OK);
  }
};

// Waits until at least one timed wait is armed, so that a test moves the manual clock only when
// something is waiting on it, and reads results only after the wait has been armed again. The
// deadline uses the real steady clock, since the manual one stands still meanwhile; false means 10
// seconds passed.
bool waitArmed() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (armedTimedWaits() < 1) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(DSoundOutput, CursorAndNotificationsFollowTheClock) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  setRenderSinkFactory([] { return makeNullRenderSink(); });
  Buffers b;
  b.Make(6400);
  IDirectSoundNotify* notify = nullptr;
  ASSERT_EQ(b.created->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), S_OK);
  Event at0, at1600;
  DSBPOSITIONNOTIFY positions[] = {{0, &at0}, {1600, &at1600}};
  ASSERT_EQ(notify->SetNotificationPositions(2, positions), S_OK);
  notify->Release();
  ASSERT_EQ(b.buffer->Play(0, 0, DSBPLAY_LOOPING), S_OK);
  ASSERT_TRUE(waitArmed());
  EXPECT_EQ(WaitForSingleObject(&at0, 0), WAIT_TIMEOUT) << "the start position is not a crossing";
  uint32_t play = 0;
  // 99 ms at 16 bytes each put the cursor at 1584, one millisecond short of the notification at
  // 1600.
  clock.AdvanceMs(99);
  ASSERT_TRUE(waitArmed());
  b.buffer->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 1584u);
  EXPECT_EQ(WaitForSingleObject(&at1600, 0), WAIT_TIMEOUT);
  clock.AdvanceMs(1);
  ASSERT_TRUE(waitArmed());
  EXPECT_EQ(WaitForSingleObject(&at1600, 0), WAIT_OBJECT_0);
  // 300 ms are 4800 bytes, and 1600 + 4800 = 6400 is exactly the buffer's size, so the cursor is
  // back at 0 and that position now counts as crossed.
  clock.AdvanceMs(300);  // wraps to 0
  ASSERT_TRUE(waitArmed());
  EXPECT_EQ(WaitForSingleObject(&at0, 0), WAIT_OBJECT_0);
  b.buffer->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 0u);
  uint32_t status = 0;
  b.buffer->GetStatus(&status);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  // The events are declared after b and so are destroyed before its buffer is released; playback
  // is stopped while they still exist.
  EXPECT_EQ(b.buffer->Stop(), S_OK);
  setRenderSinkFactory({});
}

TEST(DSoundOutput, LockSplitsAtTheWrapAndVolumeStaysInRange) {
  setRenderSinkFactory([] { return makeNullRenderSink(); });
  Buffers b;
  b.Make(6400);
  void *p1 = nullptr, *p2 = nullptr;
  uint32_t b1 = 0, b2 = 0;
  // From 6000 only 400 bytes remain before the end at 6400, so the other 600 come as a second
  // region.
  ASSERT_EQ(b.buffer->Lock(6000, 1000, &p1, &b1, &p2, &b2, 0), S_OK);
  EXPECT_EQ(b1, 400u);
  EXPECT_EQ(b2, 600u);
  EXPECT_NE(p2, nullptr);
  EXPECT_EQ(b.buffer->Lock(0, 10, &p1, &b1, &p2, &b2, 0), DSERR_INVALIDCALL) << "one lock at a time";
  EXPECT_EQ(b.buffer->Unlock(p1, b1, p2, b2), S_OK);
  // One byte more than the buffer holds. The earlier lock has been given back by now, so the size
  // alone is what gets refused.
  EXPECT_EQ(b.buffer->Lock(0, 6401, &p1, &b1, &p2, &b2, 0), DSERR_INVALIDPARAM);
  struct Case {
    int32_t level;
    HRESULT result;
  } cases[] = {{0, S_OK}, {-602, S_OK}, {-10000, S_OK}, {602, DSERR_INVALIDPARAM}, {-10001, DSERR_INVALIDPARAM}};
  // The order matters: both refused levels come after -10000, so reading -10000 back below shows
  // that a refused call keeps the last accepted volume.
  for (const auto& c : cases) EXPECT_EQ(b.buffer->SetVolume(c.level), c.result) << c.level;
  // Starts at a value outside the accepted range, so a GetVolume that wrote nothing would be
  // noticed.
  int32_t level = 1;
  b.buffer->GetVolume(&level);
  EXPECT_EQ(level, -10000);
  setRenderSinkFactory({});
}

TEST(DSoundOutput, WavSinkFileIsReadableWhilePlaying) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  const std::string path = "dsound_output_sink.wav";
  setRenderSinkFactory([path] { return makeWavRenderSink(path); });
  Buffers b;
  b.Make(6400);
  ASSERT_EQ(b.buffer->Play(0, 0, DSBPLAY_LOOPING), S_OK);
  ASSERT_TRUE(waitArmed());
  // Ten steps of 100 ms make the one second expected below: 16000 bytes, or two and a half laps of
  // the buffer. Each step is 1600 bytes, a quarter of the buffer, and is handled before the next
  // begins.
  for (int i = 0; i < 10; ++i) {
    clock.AdvanceMs(100);
    ASSERT_TRUE(waitArmed());
  }
  uint32_t play = 0;
  b.buffer->GetCurrentPosition(&play, nullptr);  // hands out up to now
  std::string seconds;
  // soxi -D prints the duration in seconds. It runs before Stop, so the file's header must already
  // match the data written. Without soxi the string stays empty, atof gives 0 and the check fails.
  if (FILE* p = popen(("soxi -D '" + path + "'").c_str(), "r")) {
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, p) != nullptr) seconds = buf;
    pclose(p);
  }
  EXPECT_NEAR(std::atof(seconds.c_str()), 1.0, 0.001) << seconds;
  b.buffer->Stop();
  setRenderSinkFactory({});
}

TEST(DSoundOutput, RefusedFormatsAndForcedCreateFailure) {
  setRenderSinkFactory([] { return makeNullRenderSink(); });
  IDirectSound8* device = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), S_OK);
  WAVEFORMATEX f = mono8k();
  // Contradicts the other fields, which give 2 bytes a block.
  f.nBlockAlign = 3;
  DSBUFFERDESC desc;
  desc.dwBufferBytes = 6400;
  desc.lpwfxFormat = &f;
  IDirectSoundBuffer* buffer = nullptr;
  EXPECT_EQ(device->CreateSoundBuffer(&desc, &buffer, nullptr), DSERR_BADFORMAT);
  // desc still points at f, so this repairs the format and leaves the size as the only reason for
  // refusal.
  f = mono8k();
  desc.dwBufferBytes = 6401;  // not whole samples
  EXPECT_EQ(device->CreateSoundBuffer(&desc, &buffer, nullptr), DSERR_INVALIDPARAM);
  device->Release();
  setDirectSoundCreateResult(DSERR_NODRIVER);
  EXPECT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DSERR_NODRIVER);
  // Release left the old pointer value in device, so null here shows that the failed create
  // cleared its output.
  EXPECT_EQ(device, nullptr);
  // Puts the forced result back so that later creations succeed again.
  setDirectSoundCreateResult(S_OK);
  setRenderSinkFactory({});
}

}  // namespace
}  // namespace vutil::platform
