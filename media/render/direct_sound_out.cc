/*
 * Plays PCM audio through a looping DirectSound buffer that is divided into equal blocks, with an
 * event at the start of each. A fill thread wakes on those events and writes queued frames, or
 * silence when there are none, at the write cursor; credit_ says how many bytes it may still add.
 * Every write leaves a record of its place in the buffer and its timestamp, from which currentPts
 * turns the play position into a media time. At speeds other than 1, Sonic stretches the samples
 * first. open comes first, then onFormatChange, which makes the buffer, then start. mutex_ guards
 * the records, the queue pointer, the part-written frame and the Sonic stream.
 */
#include "media/render/direct_sound_out.h"

#include <sonic.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/thread_name.h"

namespace vmedia::render {

namespace pf = vutil::platform;

namespace {
// The tag log readers know this output by.
constexpr const char* kTag = "DirectSoudOut";
}  // namespace

DirectSoundOut::DirectSoundOut() {
  format_.wFormatTag = pf::WAVE_FORMAT_PCM;
  // writeSilence hands out a copy of lastInfo_, possibly before any frame has filled it, so the
  // rates and time base begin at values other than zero.
  lastInfo_.sampleRate = 8000;
  lastInfo_.clockRate = 1;
  lastInfo_.renderTimeBase = 1;
}

DirectSoundOut::~DirectSoundOut() {
  // The fill thread uses the buffer, the queue and Sonic, so it has to end before any of them is
  // taken away.
  stop();
  releaseBuffer();
  pf::safeRelease(&device_);
  vutil::MutexLock lock(mutex_);
  if (sonic_ != nullptr) sonicDestroyStream(sonic_);
  sonic_ = nullptr;
}

void DirectSoundOut::releaseBuffer() {
  // The old buffer's play thread signals our events: it ends before they go.
  if (buffer_ != nullptr) buffer_->Stop();
  // Swapped under the lock: getLatency reads the buffer from other threads.
  vutil::MutexLock lock(mutex_);
  // Both pointers lead to the same sound buffer, but QueryInterface added a reference of its own,
  // so each one is released.
  pf::safeRelease(&buffer_);
  pf::safeRelease(&createdBuffer_);
}

// Prepares the device only; the sound buffer waits for onFormatChange, when the format is known.
// DirectSound wants the cooperative level set before a buffer is played.
int32_t DirectSoundOut::open(void* window, int64_t handle) {
  window_ = window;
  handle_ = handle;
  pf::safeRelease(&device_);
  pf::HRESULT hr = pf::DirectSoundCreate8(nullptr, &device_, nullptr);
  if (pf::FAILED(hr)) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p], direct sound create failed, hr=%ld", static_cast<void*>(this),
                    static_cast<long>(hr));
    return -1;
  }
  hr = device_->SetCooperativeLevel(window, pf::DSSCL_NORMAL);
  if (pf::FAILED(hr)) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p], set cooperativelevel failed, hr=%ld", static_cast<void*>(this),
                    static_cast<long>(hr));
    return -1;
  }
  return 0;
}

void DirectSoundOut::setInputQueue(std::shared_ptr<FrameQueue> queue) {
  // The same queue again must not disturb playback. The first queue is merely stored, and start
  // remains the caller's step.
  if (queue == input_) return;
  if (!input_) {
    input_ = std::move(queue);
    return;
  }
  if (running_.load()) {
    // A program's audio moves between queues while it plays (a processor
    // switched in or out): stopping would throw away what the ring still
    // holds and lead the new queue with a block of silence. The fill
    // thread takes the new queue at its next pass; the frame it was part
    // way through is done with, as at a stop.
    vutil::MutexLock lock(mutex_);
    // The part-written frame was peeked from the old queue, so Next has to be called on that queue
    // before input_ is replaced.
    if (pending_.frame != nullptr) input_->Next();
    pending_ = Pending();
    input_ = std::move(queue);
    return;
  }
  stop();
  input_ = std::move(queue);
  if (buffer_ != nullptr) start();
}

// Gives 0 at once when the buffer already fits the format. Otherwise playback is stopped and the
// buffer made anew, and the caller has to call start again. A refused format leaves the current
// one untouched.
int32_t DirectSoundOut::onFormatChange(int32_t rate, int32_t channels, int32_t bits) {
  if (rate == 0 || channels == 0 || bits == 0) {
    vutil::logPrint(vutil::kLogError, kTag,
                    "[%p], audio format error, sampleRate = %d, channel = %d, bitsPerSample = %d",
                    static_cast<void*>(this), rate, channels, bits);
    return -1;
  }
  if (rate < 0 || channels < 0 || bits < 8 || bits % 8 != 0 || channels > 0xFFFF) return -1;
  // A buffer that could not be made is tried again rather than reported as
  // matching, or the frames marked ready would never be consumed.
  if (buffer_ != nullptr && static_cast<uint32_t>(rate) == format_.nSamplesPerSec && channels == format_.nChannels &&
      bits == format_.wBitsPerSample) {
    return 0;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p], audio format change, reset, [%d][%d][%d]", static_cast<void*>(this),
                  rate, channels, bits);
  // The fill thread reads format_ and blockBytes_ without a lock, so it must have ended before
  // they change.
  stop();
  // The channel count is not part of the block size: 48000 Hz at 16 bits gives 9600 bytes, which
  // is 100 ms of mono or 50 ms of stereo. Rounding matters at odd rates: 11025 Hz in 16-bit stereo
  // gives 2205, cut to 2204 for its 4-byte sample frames. At least one sample frame is kept.
  const int32_t align = channels * (bits / 8);
  // Whole sample frames, so that no write starts mid-sample.
  blockBytes_ = std::max(align, static_cast<int32_t>(int64_t{rate} * bits * 100 / 8000) / align * align);
  format_.wFormatTag = pf::WAVE_FORMAT_PCM;
  format_.nChannels = static_cast<uint16_t>(channels);
  format_.nSamplesPerSec = static_cast<uint32_t>(rate);
  format_.wBitsPerSample = static_cast<uint16_t>(bits);
  format_.nBlockAlign = static_cast<uint16_t>(align);
  format_.nAvgBytesPerSec = static_cast<uint32_t>(bits / 8 * channels * rate);
  format_.cbSize = 0;
  {
    vutil::MutexLock lock(mutex_);
    (void)drainSonic();  // samples of the old format
    // A Sonic stream is created for a rate and a channel count only, so a change of sample width
    // alone can keep it.
    if (sonic_ == nullptr || sonicRate_ != rate || sonicChannels_ != channels) {
      if (sonic_ != nullptr) sonicDestroyStream(sonic_);
      sonic_ = sonicCreateStream(rate, channels);
      sonicRate_ = rate;
      sonicChannels_ = channels;
    }
    // A new stream begins at speed 1, so the chosen speed has to be set on it again.
    if (sonic_ != nullptr) sonicSetSpeed(sonic_, speed_.load());
  }
  return createBuffer();
}

// Expects the fill thread to be stopped, because it replaces the events that thread waits on. On
// failure no buffer is left behind, which makes the next onFormatChange try again even for an
// equal format.
int32_t DirectSoundOut::createBuffer() {
  releaseBuffer();
  pf::DSBUFFERDESC desc;
  // Position notification and volume control must be asked for at creation, else the notify
  // interface and SetVolume are refused. Global focus keeps the sound audible while another window
  // is active.
  desc.dwFlags = pf::DSBCAPS_GETCURRENTPOSITION2 | pf::DSBCAPS_GLOBALFOCUS | pf::DSBCAPS_CTRLPOSITIONNOTIFY |
                 pf::DSBCAPS_CTRLVOLUME;
  desc.dwBufferBytes = static_cast<uint32_t>(kBlocks * blockBytes_);
  desc.lpwfxFormat = &format_;
  pf::IDirectSoundBuffer* created = nullptr;
  if (device_ == nullptr || pf::FAILED(device_->CreateSoundBuffer(&desc, &created, nullptr))) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p], CreateSoundBuffer failed", static_cast<void*>(this));
    return -1;
  }
  pf::IDirectSoundBuffer8* buffer = nullptr;
  if (pf::FAILED(created->QueryInterface(pf::IID_IDirectSoundBuffer8, reinterpret_cast<void**>(&buffer)))) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p], QueryInterface IID_IDirectSoundBuffer8 failed",
                    static_cast<void*>(this));
    pf::safeRelease(&created);
    return -1;
  }
  {
    vutil::MutexLock lock(mutex_);
    createdBuffer_ = created;
    buffer_ = buffer;
  }
  // A new buffer plays at full volume until told otherwise, so the remembered volume is applied to
  // it.
  setVolume(volume_);
  pf::IDirectSoundNotify* notify = nullptr;
  if (pf::FAILED(created->QueryInterface(pf::IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)))) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p], QueryInterface IID_IDirectSoundNotify failed",
                    static_cast<void*>(this));
    // The pointers are already visible to other threads here, so they are taken back through
    // releaseBuffer and not just released.
    releaseBuffer();
    return -1;
  }
  // Event i fires when playback reaches the start of block i, so 9600-byte blocks notify at 0,
  // 9600, 19200 and so on. DirectSound accepts positions only while the buffer is stopped, which
  // holds for one just created.
  for (size_t i = 0; i < kBlocks; ++i) {
    events_[i] = std::make_unique<pf::Event>(false, false);
    positions_[i] = {static_cast<uint32_t>(i) * static_cast<uint32_t>(blockBytes_), events_[i].get()};
  }
  notify->SetNotificationPositions(kBlocks, positions_.data());
  notify->Release();
  return 0;
}

// Does nothing without a buffer. A buffer that already plays keeps its cursor and credit, and a
// running fill thread is left alone.
void DirectSoundOut::start() {
  if (buffer_ == nullptr) return;
  uint32_t status = 0;
  buffer_->GetStatus(&status);
  if (!(status & pf::DSBSTATUS_PLAYING)) {
    buffer_->SetCurrentPosition(0);
    buffer_->Play(0, 0, pf::DSBPLAY_LOOPING);
    {
      // The inner scope unlocks the buffer before the fill thread starts to write. The zero byte
      // count is ignored because the flag asks for the entire buffer.
      Region all;
      if (!lockRegion(0, 0, pf::DSBLOCK_ENTIREBUFFER, all)) return;
      const int fill = format_.wBitsPerSample == 8 ? 0x80 : 0;
      std::memset(all.p1, fill, all.b1);
      if (all.b2 > 0) std::memset(all.p2, fill, all.b2);
    }
    // One block of silence leads the first data.
    vutil::MutexLock lock(mutex_);
    // Writing begins at the second block while the first one plays, with credit for exactly one
    // block.
    writeCursor_ = static_cast<uint32_t>(blockBytes_);
    credit_ = blockBytes_;
  }
  if (!running_.load()) {
    // Assigning to a thread object that is still joinable would end the process.
    if (thread_.joinable()) thread_.join();
    running_.store(true);
    fillStarts_.fetch_add(1);
    thread_ = std::thread([this] { fillThreadProc(); });
  }
}

// Returns -1 when nothing was running. It joins the fill thread, so it must not be called from a
// callback on that thread, nor with mutex_ held, which that thread may need in order to finish.
int32_t DirectSoundOut::stop() {
  if (buffer_ == nullptr || !running_.load()) return -1;
  // Cleared before the event is set; the other way round, the thread could wake, still see true
  // and go back to waiting.
  running_.store(false);
  // Wakes the fill thread now instead of at the next notification, which a
  // stalled clock may never bring.
  events_[0]->Set();
  if (thread_.joinable()) thread_.join();
  buffer_->Stop();
  consumePartial();
  vutil::MutexLock lock(mutex_);
  // Equal indices mean no records, so currentPts gives -1 from here on. start sets the cursor and
  // the credit afresh.
  readIndex_ = 0;
  writeIndex_ = 0;
  return 0;
}

void DirectSoundOut::consumePartial() {
  vutil::MutexLock lock(mutex_);
  // Part of it was played or its samples are in Sonic: writing it again
  // would repeat them.
  if (pending_.frame != nullptr && input_) input_->Next();
  pending_ = Pending();
}

// Meant to be polled: false means real audio is still ahead. Silent records do not count, so the
// answer turns true once the play position has moved into silence, and playback is stopped at that
// moment.
bool DirectSoundOut::drain() {
  if (buffer_ == nullptr || !running_.load()) return true;
  {
    vutil::MutexLock lock(mutex_);
    // Frames marked ready but not yet written are audio ahead as well: the
    // render drops what is queued once this answers true.
    if (pending_.frame != nullptr || (input_ && input_->Size() > 0)) return false;
    for (int32_t i = readIndex_; i != writeIndex_; i = (i + 1) % kRecords) {
      if (!records_[static_cast<size_t>(i)].silent) return false;
    }
  }
  // Called after the lock's scope has closed, because stop takes mutex_ itself.
  stop();
  return true;
}

// While the fill thread runs, only a flag is set and the thread does the work at its next pass, so
// several calls before that pass give one callback. Otherwise the callback comes at once and the
// queue is left as it is.
void DirectSoundOut::flush() {
  if (running_.load()) {
    flushPending_.store(true);
    return;
  }
  shortage_.store(false);
  flushPending_.store(false);
  if (callbacks_ != nullptr && callbacks_->flushed) callbacks_->flushed(handle_);
}

void DirectSoundOut::setSpeed(float speed) {
  if (speed == speed_.load()) return;
  // Sonic's speed and speed_ change under one lock, so takeFrame cannot stretch a frame at one
  // speed and time it by another. A frame already taken keeps its old speed.
  vutil::MutexLock lock(mutex_);
  if (sonic_ != nullptr) sonicSetSpeed(sonic_, speed);
  speed_.store(speed);
}

// The volume is kept even without a buffer, although -1 is returned, and createBuffer applies it
// later.
int32_t DirectSoundOut::setVolume(double volume) {
  volume_ = volume;
  if (buffer_ == nullptr) return -1;
  // DirectSound counts in hundredths of a decibel below full volume: 1 gives 0, 0.5 gives -602 and
  // 0.1 gives -2000. Zero has no logarithm, so it maps to the minimum.
  const auto level = volume <= 0 ? pf::DSBVOLUME_MIN : static_cast<int32_t>(2000 * std::log10(volume));
  const pf::HRESULT hr = buffer_->SetVolume(level);
  if (hr != pf::S_OK) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p], setVolume failed hr=%ld", static_cast<void*>(this),
                    static_cast<long>(hr));
    return -1;
  }
  return 0;
}

// Unlocks at the end of the scope with the same pointers and sizes Lock gave, as DirectSound
// requires.
DirectSoundOut::Region::~Region() {
  if (buffer != nullptr) buffer->Unlock(p1, b1, p2, b2);
}

// A range that crosses the buffer's end comes back in two parts. In a ring of 38400 bytes, 9600
// bytes from 33600 give 4800 at the end and 4800 at the start. Writers therefore have to fill both
// p1 and p2.
bool DirectSoundOut::lockRegion(uint32_t offset, uint32_t bytes, uint32_t flags, Region& region) {
  region.buffer = buffer_;
  buffer_->Lock(offset, bytes, &region.p1, &region.b1, &region.p2, &region.b2, flags);
  if (region.p2 == nullptr) region.b2 = 0;
  return region.p1 != nullptr && region.b1 > 0;
}

uint32_t DirectSoundOut::playPosition() {
  uint32_t p = 0;
  buffer_->GetCurrentPosition(&p, nullptr);
  return p;
}

// For 48000 Hz 16-bit stereo, 9600 bytes are 50 ticks at a clock rate of 1000 and 4500 at 90000.
// Gives 0 before a format is set.
int64_t DirectSoundOut::bytesToTicks(int64_t bytes, int64_t clockRate) const {
  const int64_t perSecond = int64_t{format_.wBitsPerSample} * format_.nChannels * format_.nSamplesPerSec;
  return perSecond > 0 ? bytes * 8 * clockRate / perSecond : 0;
}

// Milliseconds from the play position forward to the write cursor, around the ring. With a ring of
// 38400, the cursor at 4800 and playback at 33600, 9600 bytes are ahead. Equal positions read as
// 0.
int32_t DirectSoundOut::bufferedDuration() {
  vutil::MutexLock lock(mutex_);
  if (buffer_ == nullptr) return 0;
  const int64_t ring = int64_t{kBlocks} * blockBytes_;
  const int64_t ahead = (writeCursor_ + ring - playPosition()) % ring;
  return static_cast<int32_t>(bytesToTicks(ahead, 1000));
}

// The second test covers a record that wraps: from 33600 with length 9600 in a ring of 38400, it
// also holds positions 0 to 4800. Both ends are included, so a position on a border fits two
// records and callers take the older.
bool DirectSoundOut::contains(const Record& r, uint32_t p) const {
  const int64_t ring = int64_t{kBlocks} * blockBytes_;
  const int64_t end = int64_t{r.offset} + r.length;
  if (r.offset <= static_cast<int64_t>(p) && p <= end) return true;
  return end > ring && p <= end - ring;
}

// Gives -1 when there is no buffer or no record covers the play position, as during the leading
// silence.
int64_t DirectSoundOut::currentPts() {
  vutil::MutexLock lock(mutex_);
  if (buffer_ == nullptr) return -1;
  const uint32_t p = playPosition();
  const int64_t ring = int64_t{kBlocks} * blockBytes_;
  for (int32_t i = readIndex_; i != writeIndex_; i = (i + 1) % kRecords) {
    const Record& r = records_[static_cast<size_t>(i)];
    if (!contains(r, p)) continue;
    // The media time stands still during silence instead of running on past the last frame.
    if (r.silent) return r.pts;
    return r.pts + bytesToTicks((ring + p - r.offset) % ring, r.clockRate);
  }
  return -1;
}

// One slot stays free, because equal indices already mean empty; at most kRecords - 1 records are
// held.
int32_t DirectSoundOut::ringUsed() const { return (writeIndex_ - readIndex_ + kRecords) % kRecords; }

void DirectSoundOut::advanceWrite() {
  const int32_t next = (writeIndex_ + 1) % kRecords;
  if (next != readIndex_) writeIndex_ = next;
}

void DirectSoundOut::fillThreadProc() {
  vutil::threads::setThreadName("DirectSoundOut");
  if (buffer_ == nullptr) return;
  std::array<pf::Event*, kBlocks> events{};
  // Plain pointers are enough, since the events are replaced only after this thread has been
  // joined.
  for (size_t i = 0; i < events.size(); ++i) events[i] = events_[i].get();
  while (running_.load()) {
    // Runs before the first wait, so the first data is written at once and not a block later.
    onNotify();
    notifyRuns_.fetch_add(1);
    pf::WaitForMultipleObjects(kBlocks, events.data(), false, pf::INFINITE);
  }
}

// One pass drops the records already played, carries out a pending flush, writes while credit
// lasts, reports the clock, and then grants one block of credit for the next pass.
void DirectSoundOut::onNotify() {
  const uint32_t p = playPosition();
  bool full = false;
  bool flushed = false;
  {
    vutil::MutexLock lock(mutex_);
    // Moves the read index to the record now playing; older ones are free for reuse. When no
    // record matches, the index stays where it is.
    for (int32_t i = readIndex_; i != writeIndex_; i = (i + 1) % kRecords) {
      if (contains(records_[static_cast<size_t>(i)], p)) {
        readIndex_ = i;
        break;
      }
    }
    if (flushPending_.load()) {
      // Clear empties the queue, so the pending frame is simply forgotten without a call to Next.
      // Audio already written to the buffer still plays out.
      if (input_) input_->Clear();
      pending_ = Pending();
      (void)drainSonic();  // flushed audio, not to be played
      shortage_.store(false);
      flushPending_.store(false);
      flushed = true;
    }
    // A frame is written whole where it fits, so credit may go below zero: 9600 of credit less a
    // 12000-byte frame leaves -2400, and the next block brings it to 7200. Passes that find no
    // credit write nothing.
    while (credit_ > 0) {
      if ((writeIndex_ + 1) % kRecords == readIndex_) {
        full = true;
        break;
      }
      Record& record = records_[static_cast<size_t>(writeIndex_)];
      Frame* frame = pending_.frame != nullptr ? pending_.frame : (input_ ? input_->PeekReadable() : nullptr);
      // While muted, the frame stays in the queue or pending, and silence is written in its place.
      if (frame == nullptr || muted_.load()) {
        if (!writeSilence(record)) break;
        advanceWrite();
        continue;
      }
      if (pending_.frame == nullptr) {
        // Frames are not converted here; one that differs from the buffer's format would play as
        // noise or at the wrong pitch, so it is dropped.
        const bool matches = frame->NbSamples() != 0 && frame->clockRate > 0 &&
                             static_cast<uint32_t>(frame->SampleRate()) == format_.nSamplesPerSec &&
                             frame->Channels() == format_.nChannels &&
                             frame->BytesPerSample() * 8 == format_.wBitsPerSample;
        if (!matches || !takeFrame(*frame)) {
          input_->Next();
          continue;
        }
      }
      const Write written = writeFrame(record, *frame, p);
      // The pending frame keeps its count of written bytes, so the next pass goes on from the same
      // byte.
      if (written == Write::kFailed) break;
      advanceWrite();
      if (written == Write::kFrameDone) {
        pending_ = Pending();
        input_->Next();
      }
    }
  }
  // Called after the lock is released, unlike the two audio frame callbacks.
  if (flushed && callbacks_ != nullptr && callbacks_->flushed) callbacks_->flushed(handle_);
  // With no free record the pass earns no credit and reports no time.
  if (full) return;
  if (sync_) {
    int32_t records;
    {
      // The render thread may swap the queue meanwhile (setInputQueue).
      vutil::MutexLock lock(mutex_);
      records = ringUsed() + (input_ ? input_->Size() : 0);
    }
    // currentPts and bufferedDuration take mutex_ themselves, so the lock above has to be released
    // first.
    sync_->OnAudioPlayed(currentPts(), records);
    sync_->SetAudioLatencyMs(bufferedDuration());
  }
  // Needs no lock: while the fill thread runs, it alone spends and adds credit.
  credit_ += blockBytes_;
  if (startTime_ < 0) {
    startTime_ = vutil::systemClockMs();
    if (sync_) sync_->SetAudioStartTime(startTime_);
  }
}

// Sonic keeps back samples until it has enough to work on; flushing forces them out as bytes.
// sonicHolds_ spares the flush when nothing has been written since the last one. Callers hold
// mutex_.
std::vector<uint8_t> DirectSoundOut::drainSonic() {
  std::vector<uint8_t> out;
  if (!sonicHolds_ || sonic_ == nullptr) return out;
  sonicHolds_ = false;
  sonicFlushStream(sonic_);
  const int available = sonicSamplesAvailable(sonic_);
  if (available <= 0) return out;
  const int bits = format_.wBitsPerSample;
  out.assign(static_cast<size_t>(available) * format_.nBlockAlign, 0);
  if (bits == 8) {
    sonicReadUnsignedCharFromStream(sonic_, out.data(), available);
  } else {
    sonicReadShortFromStream(sonic_, reinterpret_cast<short*>(out.data()), available);
  }
  return out;
}

// Sets pending_ only on success. On false there is nothing to write for the frame, and the caller
// has to step the queue past it.
bool DirectSoundOut::takeFrame(Frame& frame) {
  Pending next;
  next.frame = &frame;
  const float speed = speed_.load();
  const int bits = format_.wBitsPerSample;
  // Only 8-bit and 16-bit samples go through Sonic; other widths play at normal speed whatever
  // speed is set.
  if (std::fabs(speed - 1.0f) > 0.000001f && (bits == 8 || bits == 16) && sonic_ != nullptr) {
    const int channels = format_.nChannels;
    const int samples = frame.NbSamples();
    if (bits == 8) {
      sonicWriteUnsignedCharToStream(sonic_, frame.Data(0), samples);
    } else {
      sonicWriteShortToStream(sonic_, reinterpret_cast<short*>(frame.Data(0)), samples);
    }
    sonicHolds_ = true;
    const int available = sonicSamplesAvailable(sonic_);
    // Its samples are in Sonic now: with nothing to give yet the frame is
    // done, and nothing is written for it.
    if (available <= 0) return false;
    next.stretched.assign(static_cast<size_t>(available) * static_cast<size_t>(channels * bits / 8), 0);
    if (bits == 8) {
      sonicReadUnsignedCharFromStream(sonic_, next.stretched.data(), available);
    } else {
      sonicReadShortFromStream(sonic_, reinterpret_cast<short*>(next.stretched.data()), available);
    }
    next.data = next.stretched.data();
    next.size = static_cast<int32_t>(next.stretched.size());
    // At speed 2, 1024 samples shrink to about 512. Timing those 512 at twice the 90000 clock
    // gives 1920 ticks, the same as the original 1024 samples at 48000 Hz, so media time keeps
    // pace.
    next.ptsScale = speed;
  } else {
    next.data = frame.Data(0);
    // Cut to whole sample frames: a line of 4099 bytes with 4-byte sample frames gives 4096.
    next.size = frame.LineSize(0) / format_.nBlockAlign * format_.nBlockAlign;
    // Back at speed 1 (or at a width Sonic does not take): what Sonic kept
    // back goes out first, else those few milliseconds would be lost.
    std::vector<uint8_t> held = drainSonic();
    if (!held.empty() && next.data != nullptr && next.size > 0) {
      held.insert(held.end(), next.data, next.data + next.size);
      next.stretched = std::move(held);
      next.data = next.stretched.data();
      next.size = static_cast<int32_t>(next.stretched.size());
    }
  }
  if (next.data == nullptr || next.size <= 0) return false;
  pending_ = std::move(next);
  return true;
}

// Writes as much of the pending frame as fits and says whether it is finished. A failure changes
// neither the cursor, the credit nor the pending count.
DirectSoundOut::Write DirectSoundOut::writeFrame(Record& record, Frame& frame, uint32_t playPos) {
  if (frame.avFrame == nullptr) return Write::kFailed;
  const int32_t ring = kBlocks * blockBytes_;
  const int32_t align = format_.nBlockAlign;
  // Never over what is still to be played: a longer frame goes out in pieces.
  const int32_t lead =
      static_cast<int32_t>((writeCursor_ + static_cast<uint32_t>(ring) - playPos) % static_cast<uint32_t>(ring));
  // With a ring of 38400, the cursor at 28800 and playback at 9600, 19200 bytes are unplayed and
  // 19200 may be written. Equal positions count as an empty ring.
  const int32_t room = (ring - lead) / align * align;
  const int32_t length = std::min(pending_.size - pending_.done, room);
  if (length <= 0) return Write::kFailed;
  Region region;
  if (!lockRegion(writeCursor_, static_cast<uint32_t>(length), 0, region)) return Write::kFailed;
  std::memcpy(region.p1, pending_.data + pending_.done, region.b1);
  if (region.b2 > 0) std::memcpy(region.p2, pending_.data + pending_.done + region.b1, region.b2);
  const uint32_t written = region.Bytes();
  const bool first = pending_.done == 0;
  record.offset = static_cast<int32_t>(writeCursor_);
  record.length = static_cast<int32_t>(written);
  record.silent = false;
  // Stretched bytes cover speed times their own duration of the frame.
  record.clockRate = static_cast<int32_t>(std::lround(frame.clockRate * pending_.ptsScale));
  // A later piece starts where the earlier ones ended: with pts 90000 and 9600 bytes done at 50
  // ms, it gets 94500 on a 90000 clock.
  record.pts = frame.Pts() + bytesToTicks(pending_.done, record.clockRate);
  // A frame may take several pieces, but its times, totals and callback are handled once, with the
  // first.
  if (first) {
    if (startTime_ < 0) {
      startTime_ = vutil::systemClockMs();
      if (sync_) sync_->SetAudioStartTime(startTime_);
    }
    // Start time in milliseconds plus microseconds played so far, before this frame is added. 1024
    // samples at 48000 Hz add 21333 microseconds.
    frame.captureTime = startTime_ * 1000 + playedTotal_;
    frame.captureScale = 1000000;
    const int rate = frame.SampleRate();
    if (rate > 0) {
      playedTotal_ += int64_t{frame.NbSamples()} * 1000000 / rate;
      frameDuration_ = static_cast<int32_t>(int64_t{frame.NbSamples()} * 1000 / rate);
    }
    lastInfo_.sampleRate = rate;
    lastInfo_.channels = frame.Channels();
    lastInfo_.samples = frame.NbSamples();
    lastInfo_.lineSize = frame.LineSize(0);
    lastInfo_.clockRate = frame.clockRate;
    lastInfo_.pts = frame.Pts();
    lastInfo_.renderTime = frame.captureTime;
    lastInfo_.renderTimeBase = frame.captureScale;
    // Runs on the fill thread with mutex_ held, so the callback must not call back into methods
    // that take it.
    if (callbacks_ != nullptr && callbacks_->audioFrame) callbacks_->audioFrame(handle_, &frame);
  }
  credit_ -= static_cast<int32_t>(written);
  writeCursor_ = (writeCursor_ + written) % static_cast<uint32_t>(ring);
  pending_.done += static_cast<int32_t>(written);
  return pending_.done >= pending_.size ? Write::kFrameDone : Write::kPiece;
}

// Uses up all the credit with one silent record, which ends the caller's loop. If the lock fails,
// the credit remains.
bool DirectSoundOut::writeSilence(Record& record) {
  Region region;
  if (!lockRegion(writeCursor_, static_cast<uint32_t>(credit_), 0, region)) return false;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p], not Ready audio frame, fill mute audio data",
                  static_cast<void*>(this));
  // Silence of the format: 8-bit PCM is unsigned, centred on 128.
  const int fill = format_.wBitsPerSample == 8 ? 0x80 : 0;
  std::memset(region.p1, fill, region.b1);
  if (region.b2 > 0) std::memset(region.p2, fill, region.b2);
  const uint32_t written = region.Bytes();
  record.offset = static_cast<int32_t>(writeCursor_);
  record.length = static_cast<int32_t>(written);
  record.silent = true;
  // Silence after a frame takes the time at which that frame ends: pts 90000 plus 4500 ticks gives
  // 94500. Further silence repeats 94500, which holds the clock until real audio returns. Without
  // an earlier record the time is unknown, hence -1.
  if (readIndex_ != writeIndex_) {
    const Record& before = records_[static_cast<size_t>((writeIndex_ + kRecords - 1) % kRecords)];
    record.pts = before.silent ? before.pts : before.pts + bytesToTicks(before.length, before.clockRate);
    record.clockRate = before.clockRate;
  } else {
    record.pts = -1;
    record.clockRate = 0;
  }
  AudioFrameInfo info = lastInfo_;
  info.pts = record.pts;
  info.renderTime = startTime_ * 1000 + playedTotal_;
  // Advances by the last frame's duration in whole milliseconds, whatever the length of the
  // silence: 21 ms adds 21000 microseconds.
  if (lastInfo_.sampleRate > 0) playedTotal_ += int64_t{frameDuration_} * 1000;
  if (callbacks_ != nullptr && callbacks_->audioFrameInfo) callbacks_->audioFrameInfo(handle_, &info);
  writeCursor_ = (writeCursor_ + written) % static_cast<uint32_t>(kBlocks * blockBytes_);
  credit_ = 0;
  return true;
}

}  // namespace vmedia::render
