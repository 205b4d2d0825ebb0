// The DirectSound output stand-in on a manual clock: cursor, notifications,
// Lock at the wrap, the volume range and the WAV sink.
#include "standins/dsound/dsound_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "standins/wasapi/wasapi_loopback.h"

namespace vutil::platform {
namespace {

// At 16000 bytes a second each millisecond is 16 bytes, the factor behind the cursor positions in
// these tests.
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

// Owns one device and one sound buffer, the latter through two interfaces that each hold a
// reference. The destructor releases them in the reverse order of Make, also when a test returns
// early from a failed ASSERT.
struct Buffers {
  IDirectSound8* device = nullptr;
  IDirectSoundBuffer* created = nullptr;
  IDirectSoundBuffer8* buffer = nullptr;
  ~Buffers() {
    safeRelease(&buffer);
    safeRelease(&created);
    safeRelease(&device);
  }
  // A failed ASSERT in here returns only from Make; the calling test goes on with whatever
  // pointers were set by then.
  void Make(uint32_t bytes) {
    ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), S_OK);
    ASSERT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_NORMAL), S_OK);
    const WAVEFORMATEX f = mono8k();
    DSBUFFERDESC desc;
    desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &f;
    ASSERT_EQ(device->CreateSoundBuffer(&desc, &created, nullptr), S_OK);
    ASSERT_EQ(created->QueryInterface(IID_IDirectSoundBuffer8, reinterpret_cast<void**>(&buffer)), S_OK);
  }
};

// Waits in real time, since the manual clock stands still unless a test moves it, and gives up
// after ten seconds. One sleeping thread is enough, so with two buffers playing this does not show
// that both have caught up; handedOutTo checks one buffer by its position.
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
  // The clock and its override come before the buffers, so they are destroyed after the buffers
  // that run on them.
  ScopedClockOverride use(clock);
  setRenderSinkFactory([] { return makeNullRenderSink(); });
  Buffers b;
  // 6400 bytes last 400 ms; offset 1600 below is reached after 100 ms.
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
  clock.AdvanceMs(99);
  ASSERT_TRUE(waitArmed());
  b.buffer->GetCurrentPosition(&play, nullptr);
  // 99 ms * 16 = 1584, one millisecond short of the second offset.
  EXPECT_EQ(play, 1584u);
  EXPECT_EQ(WaitForSingleObject(&at1600, 0), WAIT_TIMEOUT);
  clock.AdvanceMs(1);
  ASSERT_TRUE(waitArmed());
  EXPECT_EQ(WaitForSingleObject(&at1600, 0), WAIT_OBJECT_0);
  // In all 400 ms have passed, exactly one turn. This time offset 0 is reached by playing, so its
  // event fires.
  clock.AdvanceMs(300);  // wraps to 0
  ASSERT_TRUE(waitArmed());
  EXPECT_EQ(WaitForSingleObject(&at0, 0), WAIT_OBJECT_0);
  b.buffer->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 0u);
  uint32_t status = 0;
  b.buffer->GetStatus(&status);
  // The looping flag keeps the buffer playing past its end.
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  EXPECT_EQ(b.buffer->Stop(), S_OK);
  // The factory is shared by all tests, so each one clears its own.
  setRenderSinkFactory({});
}

TEST(DSoundOutput, LockSplitsAtTheWrapAndVolumeStaysInRange) {
  setRenderSinkFactory([] { return makeNullRenderSink(); });
  Buffers b;
  b.Make(6400);
  void *p1 = nullptr, *p2 = nullptr;
  uint32_t b1 = 0, b2 = 0;
  ASSERT_EQ(b.buffer->Lock(6000, 1000, &p1, &b1, &p2, &b2, 0), S_OK);
  // 6400 - 6000 = 400 bytes fit before the end; the other 600 start at the beginning of the ring.
  EXPECT_EQ(b1, 400u);
  EXPECT_EQ(b2, 600u);
  EXPECT_NE(p2, nullptr);
  EXPECT_EQ(b.buffer->Lock(0, 10, &p1, &b1, &p2, &b2, 0), DSERR_INVALIDCALL) << "one lock at a time";
  EXPECT_EQ(b.buffer->Unlock(p1, b1, p2, b2), S_OK);
  // One byte more than the ring holds is refused, even from offset 0.
  EXPECT_EQ(b.buffer->Lock(0, 6401, &p1, &b1, &p2, &b2, 0), DSERR_INVALIDPARAM);
  // Levels are hundredths of a decibel, from -10000 to 0; -602 is about half the amplitude, and
  // anything above 0 would amplify. The two refused levels come last on purpose: the check below
  // then shows that a refusal keeps the last accepted level, -10000.
  struct Case {
    int32_t level;
    HRESULT result;
  } cases[] = {{0, S_OK}, {-602, S_OK}, {-10000, S_OK}, {602, DSERR_INVALIDPARAM}, {-10001, DSERR_INVALIDPARAM}};
  for (const auto& c : cases) EXPECT_EQ(b.buffer->SetVolume(c.level), c.result) << c.level;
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
  // Ten steps of 100 ms add up to one second. Each is a quarter of the ring, and the wait lets the
  // play thread catch up before the next.
  for (int i = 0; i < 10; ++i) {
    clock.AdvanceMs(100);
    ASSERT_TRUE(waitArmed());
  }
  uint32_t play = 0;
  b.buffer->GetCurrentPosition(&play, nullptr);  // hands out up to now
  std::string seconds;
  // The buffer is still playing here, so an outside tool can report the right length only if the
  // file's header is kept up to date during playback.
  if (FILE* p = popen(("soxi -D '" + path + "'").c_str(), "r")) {
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, p) != nullptr) seconds = buf;
    pclose(p);
  }
  // If the tool cannot run or prints nothing, atof gives 0 and the check fails.
  EXPECT_NEAR(std::atof(seconds.c_str()), 1.0, 0.001) << seconds;
  b.buffer->Stop();
  setRenderSinkFactory({});
}

TEST(DSoundOutput, RefusedFormatsAndForcedCreateFailure) {
  setRenderSinkFactory([] { return makeNullRenderSink(); });
  IDirectSound8* device = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), S_OK);
  WAVEFORMATEX f = mono8k();
  // One 16-bit channel needs 2 bytes a frame, so 3 contradicts the other fields.
  f.nBlockAlign = 3;
  DSBUFFERDESC desc;
  desc.dwBufferBytes = 6400;
  desc.lpwfxFormat = &f;
  IDirectSoundBuffer* buffer = nullptr;
  EXPECT_EQ(device->CreateSoundBuffer(&desc, &buffer, nullptr), DSERR_BADFORMAT);
  f = mono8k();
  desc.dwBufferBytes = 6401;  // not whole samples
  EXPECT_EQ(device->CreateSoundBuffer(&desc, &buffer, nullptr), DSERR_INVALIDPARAM);
  device->Release();
  // The forced result is global and is put back to S_OK below, or later tests could not create a
  // device.
  setDirectSoundCreateResult(DSERR_NODRIVER);
  EXPECT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DSERR_NODRIVER);
  // The variable still held the released device's pointer before the call, so this shows that a
  // failing create writes null.
  EXPECT_EQ(device, nullptr);
  setDirectSoundCreateResult(S_OK);
  setRenderSinkFactory({});
}

}  // namespace
}  // namespace vutil::platform

namespace vutil::platform {
namespace {

// Sets every sample of the ring to one value, so the output is constant wherever the cursor
// stands. The entire-buffer flag overrides the zero offset and size. A region that starts at 0
// does not wrap, so the first part holds all of it: 3200 samples for 6400 bytes.
void fillWith(Buffers& b, int16_t value) {
  void *p1 = nullptr, *p2 = nullptr;
  uint32_t b1 = 0, b2 = 0;
  ASSERT_EQ(b.buffer->Lock(0, 0, &p1, &b1, &p2, &b2, DSBLOCK_ENTIREBUFFER), S_OK);
  auto* samples = static_cast<int16_t*>(p1);
  for (uint32_t i = 0; i < b1 / 2; ++i) samples[i] = value;
  ASSERT_EQ(b.buffer->Unlock(p1, b1, p2, b2), S_OK);
}

// Waits until the buffer has handed out everything up to its clock: its
// play thread and this call both feed, and the cursor moves only when fed.
bool handedOutTo(Buffers& b, uint32_t position) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint32_t play = 0;
  while (std::chrono::steady_clock::now() < until) {
    b.buffer->GetCurrentPosition(&play, nullptr);
    // An exact match is possible because the manual clock stands still while this polls. The
    // position wraps, so callers pass a value below the ring size.
    if (play == position) return true;
    std::this_thread::yield();
  }
  return false;
}

// Every float sample of n packets of the mix, or fewer when it runs dry.
std::vector<float> takeMix(int packets) {
  std::vector<float> out;
  // A packet is 480 frames of two float channels: 3840 bytes, or the 960 floats added to the
  // result below.
  std::vector<uint8_t> packet(480 * 8);
  for (int i = 0; i < packets; ++i) {
    bool discontinuity = false;
    if (!RenderMix::Instance().Take(packet.data(), 480, &discontinuity)) break;
    const size_t at = out.size();
    out.resize(at + 960);
    std::memcpy(out.data() + at, packet.data(), packet.size());
  }
  return out;
}

// What the outputs play reaches the loopback mix, in its format, only while
// a loopback client records, and two outputs playing together are summed.
TEST(DSoundOutput, PlayedAudioReachesTheLoopbackMixWhileAClientRecords) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  setRenderSinkFactory([] { return makeWavRenderSink("dsound_output_mix.wav"); });
  RenderMix::Instance().Configure(48000, 2);
  Buffers a, b;
  a.Make(6400);
  b.Make(6400);
  // Full scale is 32768, so 16384 becomes 0.5 and 8192 becomes 0.25.
  fillWith(a, 16384);  // 0.5
  fillWith(b, 8192);   // 0.25

  // Nobody records: what plays is not kept for a later recording.
  ASSERT_EQ(a.buffer->Play(0, 0, DSBPLAY_LOOPING), S_OK);
  ASSERT_TRUE(waitArmed());
  clock.AdvanceMs(100);
  ASSERT_TRUE(handedOutTo(a, 1600));
  EXPECT_TRUE(takeMix(1).empty());

  // From here on the mix keeps what is played. Output a is already 100 ms in and b starts now, so
  // both contribute the same 100 ms.
  RenderMix::Instance().ClientStarted();
  ASSERT_EQ(b.buffer->Play(0, 0, DSBPLAY_LOOPING), S_OK);
  clock.AdvanceMs(100);
  // Both outputs must have fed the mix before it is taken, or part of it would hold only one of
  // them.
  ASSERT_TRUE(handedOutTo(a, 3200));
  ASSERT_TRUE(handedOutTo(b, 1600));
  // 100 ms of 8 kHz mono: 4800 frames at 48 kHz, both channels, both outputs.
  const std::vector<float> mixed = takeMix(10);
  // 10 packets * 960 floats = 9600.
  ASSERT_EQ(mixed.size(), 9600u);
  for (size_t i = 0; i < mixed.size(); ++i) ASSERT_NEAR(mixed[i], 0.75f, 1e-4) << i;
  EXPECT_TRUE(takeMix(1).empty());

  // One output stopped: only the other is heard.
  EXPECT_EQ(b.buffer->Stop(), S_OK);
  clock.AdvanceMs(50);
  // 50 ms move the cursor from 3200 to 4000 and fill five packets, 4800 floats.
  ASSERT_TRUE(handedOutTo(a, 4000));
  const std::vector<float> alone = takeMix(5);
  ASSERT_EQ(alone.size(), 4800u);
  for (size_t i = 0; i < alone.size(); ++i) ASSERT_NEAR(alone[i], 0.5f, 1e-4) << i;

  // The mix is a singleton, so the count of recording clients must be balanced for the tests that
  // follow.
  RenderMix::Instance().ClientStopped();
  EXPECT_EQ(a.buffer->Stop(), S_OK);
  std::remove("dsound_output_mix.wav");
  setRenderSinkFactory({});
}

}  // namespace
}  // namespace vutil::platform
