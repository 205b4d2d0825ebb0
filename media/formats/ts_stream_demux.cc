/*
 * Drives one TSDemuxer core from the input buffer to the output queues and turns its result codes
 * into stream reports, status reports and waits. Process has two modes: while seekCount_ is above
 * zero it lets the old stream go by and acts on private messages only, otherwise it reads packets
 * until a result makes it return. Reset raises seekCount_, and HandlePrivateMessage lowers it
 * again when the device signals a seek.
 */
#include "media/formats/ts_stream_demux.h"

#include "foundation/clock.h"
#include "foundation/log.h"

namespace vmedia::demux {

namespace {
constexpr char kTag[] = "Demux";
}  // namespace

TSStreamDemux::TSStreamDemux(StatusListener* listener, bool seekWait) : Demux(listener), seekWait_(seekWait) {}

void TSStreamDemux::SetInputBuffer(std::shared_ptr<SystemBuffer> buffer) { core_.SetInput(std::move(buffer)); }

void TSStreamDemux::SetOutputQueues(int channel, ESBufferQueue* video, ESBufferQueue* audio) {
  core_.SetQueues(core_.FindEntry(channel), video, audio);
}

void TSStreamDemux::SetRelativeTimestamps(bool on) { core_.SetRelativeTimestamps(on); }

void TSStreamDemux::SetInputEnd() { core_.SetInputEnded(); }

// With seek wait on, every Reset expects a confirmation of its own, so two seeks in a row need two
// signals. The clock restarts each time, so the timeout counts from the latest Reset.
void TSStreamDemux::Reset(int64_t position) {
  core_.Reset();
  if (position != -1) core_.SetSeekTarget(position);
  if (seekWait_) {
    ++seekCount_;
    resetMs_ = vutil::steadyClockMs();
  }
}

void TSStreamDemux::GetStreamInfo(int channel, MediaInfo* out) {
  const TSDemuxer::StreamEntry* entry = core_.FindEntry(channel);
  if (out == nullptr || entry == nullptr) return;
  out->videoCodec = tsStreamTypeToCodec(entry->videoType);
  out->audio.codec = tsStreamTypeToCodec(entry->audioType);
}

void TSStreamDemux::ReportChanges() {
  for (const TSDemuxer::Change& c : core_.Changes()) {
    MediaInfo info = initialMediaInfo();
    // A removed program has to be described from the change record: FindEntry falls back to the
    // first program for an unknown number, so a lookup could yield another program's codecs.
    if (c.change == kRemoved) {
      info.videoCodec = tsStreamTypeToCodec(c.removed.videoType);
      info.audio.codec = tsStreamTypeToCodec(c.removed.audioType);
    } else {
      GetStreamInfo(c.programNumber, &info);
    }
    ReportStreamInfo(c.programNumber, c.change, &info);
  }
}

int TSStreamDemux::Process() {
  const std::shared_ptr<SystemBuffer>& input = core_.Input();
  if (seekCount_ > 0) {
    while (seekCount_ > 0) {
      const int result = core_.ReadPacketWaitingSeek();
      if (result == TSDemuxer::kPrivateMessage) {
        HandlePrivateMessage();
      } else if (result == TSDemuxer::kNeedData || result == TSDemuxer::kNoInput) {
        // No confirmation can follow once the input has ended, so the stream ends here without
        // waiting for the timeout.
        if (core_.InputEnded()) {
          core_.Flush();
          return ReportEnd();
        }
        break;
      }
    }
    // In whole milliseconds, 5999 after the latest Reset still waits and 6000 gives up.
    if (seekCount_ > 0 && vutil::steadyClockMs() - resetMs_ > kSeekWaitMs - 1) {
      seekCount_ = 0;
      logPrint(vutil::kLogInfo, kTag, "[%p], Reset wait seek count, because wait seek signal timeout",
               static_cast<void*>(this));
    }
    // Even if the count has just reached zero, normal reading starts only with the next Process.
    return kWait;
  }
  while (true) {
    const int result = core_.ReadPackets();
    switch (result) {
      case TSDemuxer::kStreamsChanged:
        ReportChanges();
        break;
      case TSDemuxer::kPrivateMessage:
        HandlePrivateMessage();
        if (seekCount_ > 0) return kWait;
        break;
      case TSDemuxer::kNeedData:
      case TSDemuxer::kNoInput:
        return core_.InputEnded() ? ReportEnd() : kWait;
      case TSDemuxer::kBad: {
        const int size = input ? input->Size() : 0;
        // After the input's end, a remainder shorter than one packet can never be completed, so it
        // is flushed and the end is reported. With at least a whole packet left, the next Process
        // reads on.
        if (size >= (core_.InputEnded() ? TSDemuxer::kPacketSize : 2 * TSDemuxer::kPacketSize)) return kWait;
        if (!core_.InputEnded()) return kWait;
        core_.Flush();
        return ReportEnd();
      }
      case TSDemuxer::kQueueFull:
        return kWait;
      default:
        break;
    }
  }
}

void TSStreamDemux::HandlePrivateMessage() {
  const uint8_t* m = core_.PrivateMessage();
  const int length = core_.PrivateLength();
  if (length < 1) return;
  switch (m[0]) {
    // From byte 1 on, the message is a list of tag, length and value that 0xFF ends. In 10 02 02
    // 05 03 FF, tag 2 has two value bytes, channel id 5 and status 3, and the next position is 1 +
    // 2 + 2 = 5, where the list stops.
    case 0x10:
      // Bounds were checked when the message was read.
      for (int pos = 1; pos + 1 < length && m[pos] != 0xFF; pos += 2 + m[pos + 1]) {
        const int tag = m[pos];
        if (tag == 0) {
          logPrint(vutil::kLogInfo, kTag, "[%p], tsdemux receive seek signal!! ", static_cast<void*>(this));
          if (seekCount_ > 0) {
            --seekCount_;
            logPrint(vutil::kLogInfo, kTag, "[%p], seek count:%d", static_cast<void*>(this), seekCount_);
          }
          for (const TSDemuxer::StreamEntry& e : core_.Entries()) {
            if (e.video != nullptr) e.video->PushFrame(controlFrame(ESBufferFrame::kResetSync, 0));
          }
        } else if (tag == 2) {
          HandleChannelStatus(m[pos + 2], m[pos + 3]);
        }
      }
      break;
    case 0xF0:
      core_.Flush();
      core_.SetSplitMode(1);
      core_.SetDetectKeyFrames(true);
      break;
    case 0xF1:
      logPrint(vutil::kLogInfo, kTag, "[%p], tsdemux find time info", static_cast<void*>(this));
      break;
    default:
      break;
  }
}

// Translates the device's status into the listener's value: 0 gives 4, 2 gives 6, 4 gives 7, and 1
// or an unknown status gives 5, the beginning of a discontinuity. Status 3 concerns the whole
// stream, so it is reported for channel -1 and enters no queue.
void TSStreamDemux::HandleChannelStatus(int channelId, int status) {
  void* self = static_cast<void*>(this);
  if (status == 3) {
    logPrint(vutil::kLogInfo, kTag, "[%p], tsdemux find ts finish, channelID=%d", self, channelId);
    ReportStatus(-1, 2, 0);
    return;
  }
  int value;
  uint32_t flags = ESBufferFrame::kStatus;
  if (status == 0) {
    value = 4;
    flags |= ESBufferFrame::kDiscontinuityEnd;
    logPrint(vutil::kLogInfo, kTag, "[%p], tsdemux find discontinuity end, channelID=%d", self, channelId);
  } else if (status == 2) {
    value = 6;
  } else if (status == 4) {
    value = 7;
  } else {
    value = 5;
    flags |= ESBufferFrame::kDiscontinuityBegin;
    logPrint(vutil::kLogInfo, kTag, "[%p], tsdemux find discontinuity begin, channelID=%d", self, channelId);
  }
  logPrint(vutil::kLogInfo, kTag, "[%p], tsdemux ts channel status change, channelID=%d, status=%d", self, channelId,
           value);
  // Channel ids in the message count from 0, program numbers from 1.
  const int channel = channelId + 1;
  const TSDemuxer::StreamEntry* entry = nullptr;
  // FindEntry would answer an unknown number with the first program, whose queues would then get a
  // foreign status. Here no match leaves entry null.
  for (const TSDemuxer::StreamEntry& e : core_.Entries()) {
    if (e.programNumber == channel) entry = &e;
  }
  const ESBufferFrame control = controlFrame(flags, value);
  bool videoPushed = false;
  bool completedFirst = false;
  if (entry != nullptr) {
    // Pending frames are completed before the control frame is pushed, so data from before the
    // status change stays in front of it.
    completedFirst = core_.CompletePending(channel, false);
    if (entry->audio != nullptr) entry->audio->PushFrame(control);
    // The call stands left of the || so that it runs even if completedFirst is already true.
    completedFirst = core_.CompletePending(channel, true) || completedFirst;
    videoPushed = entry->video != nullptr && entry->video->PushFrame(control);
  }
  // The engine hears of the state itself when the video queue could not
  // carry it at once.
  if (!videoPushed || completedFirst) ReportStatus(channel, value, 0);
}

}  // namespace vmedia::demux
