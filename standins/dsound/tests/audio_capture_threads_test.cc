// The capture stand-ins on their own, with a manual clock: the DirectSound
// capture buffer's cursor, notifications and wrapping locks, a stalled
// device, the formats and sources it refuses; the loopback client's packet
// timing, ordering rules and overrun.
#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "standins/dsound/dsound_capture.h"
#include "standins/event/event.h"
#include "standins/wasapi/wasapi_loopback.h"
#include "tests/support/test_support.h"

namespace vutil::platform {
namespace {

// Fills in consistent PCM sizes: 16000 Hz mono gives a 2-byte frame and 32000 bytes a second,
// 48000 Hz stereo a 4-byte frame and 192000. The refusal tests start from such a format and break
// one field.
WAVEFORMATEX pcm16(uint32_t rate, uint16_t channels) {
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = static_cast<uint16_t>(channels * 2);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// Installs a capture source factory for one scope and clears it on the way out, so a source picked
// by one test does not reach the next. Declare it before the buffer that is to record from it.
struct Source {
  explicit Source(CaptureSourceFactory f) { setCaptureSourceFactory(std::move(f)); }
  ~Source() { setCaptureSourceFactory(nullptr); }
};

// Drives a capture buffer whose feeder sleeps on the manual clock, so cursor positions follow from
// the milliseconds a test advances. Each test releases the buffer it got from Make itself; the
// fixture releases only the device.
class CaptureBufferTest : public ::testing::Test {
 protected:
  // A 4096-byte buffer of 16 kHz mono (32 bytes a ms) with a notification
  // at the end of each 1024-byte quarter.
  IDirectSoundCaptureBuffer8* Make() {
    // Make returns a pointer, and gtest's ASSERT macros need a void function. Hence the EXPECT
    // checks here, the null return below and the null check in the callers.
    EXPECT_EQ(DirectSoundCaptureCreate8(nullptr, &capture, nullptr), S_OK);
    const WAVEFORMATEX f = pcm16(16000, 1);
    DSCBUFFERDESC desc;
    desc.dwBufferBytes = 4096;
    desc.lpwfxFormat = &f;
    IDirectSoundCaptureBuffer8* buffer = nullptr;
    EXPECT_EQ(capture->CreateCaptureBuffer(&desc, &buffer, nullptr), S_OK);
    if (buffer == nullptr) return nullptr;
    void* notify = nullptr;
    EXPECT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, &notify), S_OK);
    DSBPOSITIONNOTIFY positions[4];
    // The offsets are 1023, 2047, 3071 and 4095, the last byte of each quarter, so an event fires
    // once its quarter is complete.
    for (uint32_t k = 0; k < 4; ++k) positions[k] = {(k + 1) * 1024 - 1, &events[k]};
    EXPECT_EQ(static_cast<IDirectSoundNotify*>(notify)->SetNotificationPositions(4, positions), S_OK);
    static_cast<IDirectSoundNotify*>(notify)->Release();
    return buffer;
  }
  // Moves the clock and waits until the feeder has caught up and sleeps.
  void Advance(int ms) {
    clock.AdvanceMs(ms);
    // The clock must not move again before the feeder sleeps, or a check could read a half-updated
    // cursor. A failure here leaves only Advance, not the calling test.
    ASSERT_TRUE(zeltest::waitFor([] { return armedTimedWaits() == 1; }));
  }
  uint32_t ReadPosition(IDirectSoundCaptureBuffer8* buffer) {
    uint32_t capturePosition = 0, readPosition = 0;
    EXPECT_EQ(buffer->GetCurrentPosition(&capturePosition, &readPosition), S_OK);
    return readPosition;
  }
  std::vector<bool> Signalled() {
    std::vector<bool> out;
    // A zero timeout polls without blocking. A successful wait also uses up the signal, so each
    // call reports what was signalled since the call before.
    for (auto& e : events) out.push_back(WaitForSingleObject(&e, 0) == WAIT_OBJECT_0);
    return out;
  }
  void TearDown() override { safeRelease(&capture); }

  ManualClock clock;
  // Declared after the clock, so the override ends before the clock it points to is destroyed.
  ScopedClockOverride use{clock};
  IDirectSoundCapture8* capture = nullptr;
  Event events[4];
};

TEST_F(CaptureBufferTest, CursorNotificationsAndWrappingLock) {
  Source source([] { return makeToneCaptureSource(500, 0.5); });
  IDirectSoundCaptureBuffer8* buffer = Make();
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->Start(DSCBSTART_LOOPING), S_OK);
  // The feeder has to be asleep before the first advance, so that the time added is counted from a
  // known start.
  ASSERT_TRUE(zeltest::waitFor([] { return armedTimedWaits() == 1; }));
  Advance(20);  // 640 bytes: no offset passed yet
  EXPECT_EQ(ReadPosition(buffer), 640u);
  EXPECT_EQ(Signalled(), (std::vector<bool>{false, false, false, false}));
  Advance(12);  // 1024: the first offset (1023) is passed
  EXPECT_EQ(Signalled(), (std::vector<bool>{true, false, false, false}));
  // 20 + 12 + 96 = 128 ms, at 32 bytes each 4096 bytes, which wraps to position 0.
  Advance(96);  // 4096: a full turn, the cursor is back at 0
  EXPECT_EQ(ReadPosition(buffer), 0u);
  // The first event was used up by the previous check, and offset 1023 has not been passed a
  // second time.
  EXPECT_EQ(Signalled(), (std::vector<bool>{false, true, true, true}));
  void* p1 = nullptr;
  void* p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  // From 3072 only 1024 bytes remain to the end of the ring, so the other 1024 come from its start
  // as the second part.
  ASSERT_EQ(buffer->Lock(3072, 2048, &p1, &n1, &p2, &n2, 0), S_OK);
  EXPECT_EQ(n1, 1024u);
  EXPECT_EQ(n2, 1024u);
  EXPECT_NE(p2, nullptr);
  // A refused lock returns before it writes its outputs, so p1 to n2 still describe the first
  // region for the Unlock below.
  EXPECT_EQ(buffer->Lock(0, 16, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDCALL);  // already locked
  EXPECT_EQ(buffer->Unlock(p1, n1, p2, n2), S_OK);
  // An offset equal to the ring size is already outside. Nothing is locked by this call, so no
  // Unlock follows.
  EXPECT_EQ(buffer->Lock(4096, 16, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->Stop(), S_OK);
  buffer->Release();
}

TEST_F(CaptureBufferTest, StalledDeviceNeverMovesTheCursor) {
  Source source([] { return makeStalledCaptureSource(); });
  IDirectSoundCaptureBuffer8* buffer = Make();
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->Start(DSCBSTART_LOOPING), S_OK);
  ASSERT_TRUE(zeltest::waitFor([] { return armedTimedWaits() == 1; }));
  // A working source would have delivered 16000 bytes by now, three turns and 3712 bytes, so a
  // moving cursor could not happen to stand at 0.
  Advance(500);
  EXPECT_EQ(ReadPosition(buffer), 0u);
  EXPECT_EQ(Signalled(), (std::vector<bool>{false, false, false, false}));
  buffer->Release();  // the last reference also stops the feeder
}

TEST_F(CaptureBufferTest, RefusedFormatsAndSources) {
  ASSERT_EQ(DirectSoundCaptureCreate8(nullptr, &capture, nullptr), S_OK);
  IDirectSoundCaptureBuffer8* buffer = nullptr;
  WAVEFORMATEX f = pcm16(16000, 1);
  f.nBlockAlign = 4;  // does not match one 16-bit channel
  DSCBUFFERDESC desc;
  desc.dwBufferBytes = 4096;
  desc.lpwfxFormat = &f;
  EXPECT_EQ(capture->CreateCaptureBuffer(&desc, &buffer, nullptr), DSERR_BADFORMAT);
  // The descriptor points at f, so restoring f leaves the size as the only thing wrong.
  f = pcm16(16000, 1);
  desc.dwBufferBytes = 4095;  // an odd size would split a 2-byte frame
  EXPECT_EQ(capture->CreateCaptureBuffer(&desc, &buffer, nullptr), DSERR_INVALIDPARAM);
  desc.dwBufferBytes = 4096;
  {
    // A WAV whose format is not the buffer's.
    zeltest::ScopedTempDir dir;
    const auto wav = (dir.path() / "stereo.wav").string();
    std::string output;
    ASSERT_EQ(
        zeltest::runCommand("sox -n -r 16000 -c 2 -b 16 " + zeltest::shellQuoted(wav) + " synth 0.1 sine 400", &output),
        0)
        << output;
    // The source is two-channel and the buffer mono. This mismatch is reported as a missing
    // driver, not as a bad format, since the buffer's own format is valid.
    Source source([wav] { return makeWavCaptureSource(wav); });
    EXPECT_EQ(capture->CreateCaptureBuffer(&desc, &buffer, nullptr), DSERR_NODRIVER);
  }
  EXPECT_EQ(buffer, nullptr);
}

class LoopbackClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize();
    RenderMix::Instance().Configure(48000, 2);
    void* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, &object), S_OK);
    auto* enumerator = static_cast<IMMDeviceEnumerator*>(object);
    IMMDevice* device = nullptr;
    // Only the render endpoint is offered, because loopback records what is played.
    EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &device), E_NOINTERFACE);
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device), S_OK);
    ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, &object), S_OK);
    client = static_cast<IAudioClient*>(object);
    device->Release();
    enumerator->Release();
  }
  // Drops the capture service before the client it came from, and ends COM only after both are
  // gone.
  void TearDown() override {
    safeRelease(&capture);
    safeRelease(&client);
    CoUninitialize();
  }
  ManualClock clock;
  ScopedClockOverride use{clock};
  IAudioClient* client = nullptr;
  IAudioCaptureClient* capture = nullptr;
};

TEST_F(LoopbackClientTest, PacketsFollowTheClockAndTheRules) {
  WAVEFORMATEX* mix = nullptr;
  ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
  EXPECT_EQ(mix->wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
  EXPECT_EQ(mix->nSamplesPerSec, 48000u);
  EXPECT_EQ(mix->nChannels, 2);
  WAVEFORMATEX pcm = pcm16(48000, 2);
  // The duration is in units of 100 ns, so 10000000 is one second, or 48000 frames. PCM is refused
  // even at the mix's own rate and channel count, and the client can still be initialized
  // afterwards.
  EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 10000000, 0, &pcm, nullptr),
            AUDCLNT_E_UNSUPPORTED_FORMAT);
  ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 10000000, 0, mix, nullptr),
            S_OK);
  // The mix format was allocated for the caller, who frees it once Initialize has read it.
  CoTaskMemFree(mix);
  uint32_t frames = 0;
  ASSERT_EQ(client->GetBufferSize(&frames), S_OK);
  EXPECT_EQ(frames, 48000u);
  void* object = nullptr;
  ASSERT_EQ(client->GetService(IID_IAudioCaptureClient, &object), S_OK);
  capture = static_cast<IAudioCaptureClient*>(object);
  ASSERT_EQ(client->Start(), S_OK);

  uint32_t next = 0;
  ASSERT_EQ(capture->GetNextPacketSize(&next), S_OK);
  EXPECT_EQ(next, 0u);
  clock.AdvanceMs(10);
  ASSERT_EQ(capture->GetNextPacketSize(&next), S_OK);
  // 10 ms at 48 frames a millisecond make one packet of 480 frames. Nothing is playing, so it
  // comes flagged as silent.
  EXPECT_EQ(next, 480u);
  uint8_t* data = nullptr;
  uint32_t flags = 0;
  ASSERT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
  EXPECT_EQ(frames, 480u);
  EXPECT_EQ(flags, AUDCLNT_BUFFERFLAGS_SILENT);
  EXPECT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), AUDCLNT_E_OUT_OF_ORDER);
  // A packet goes back whole. The refused size leaves it handed out, so the release of 480 still
  // works.
  EXPECT_EQ(capture->ReleaseBuffer(100), AUDCLNT_E_INVALID_SIZE);
  ASSERT_EQ(capture->ReleaseBuffer(480), S_OK);
  EXPECT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), AUDCLNT_S_BUFFER_EMPTY);

  // Two seconds unread: only the last second's packets are left.
  clock.AdvanceMs(2000);
  int waiting = 0;
  // The empty result is a success code too, so the loop compares with S_OK; a test for mere
  // success would not end.
  while (capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr) == S_OK) {
    ++waiting;
    capture->ReleaseBuffer(frames);
  }
  // Two seconds make 200 packets, but the one-second buffer holds 48000 / 480 = 100.
  EXPECT_EQ(waiting, 100);
  EXPECT_EQ(client->Stop(), S_OK);
}

}  // namespace
}  // namespace vutil::platform
