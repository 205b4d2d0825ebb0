/*
 * Shared helpers for demuxers: they report status and stream information through the Demux object,
 * and build the control frames and audio description entries that travel in an ESBufferQueue.
 */
#include "media/formats/demux.h"

#include "foundation/result_codes.h"

namespace vmedia::demux {

int Demux::ReportEnd() {
  ReportStatus(-1, 2, 0);
  return kEndOfStream;
}

int Demux::ReportFatal() {
  ReportStatus(-1, -1, vutil::kErrDemux);
  return kFatal;
}

void Demux::ReportChannel(int channel, int change) {
  MediaInfo info = initialMediaInfo();
  // The defaults are reported for whatever GetStreamInfo leaves unset.
  GetStreamInfo(channel, &info);
  ReportStreamInfo(channel, change, &info);
}

MediaInfo initialMediaInfo() { return MediaInfo{}; }

ESBufferFrame controlFrame(uint32_t flags, int64_t extra) {
  ESBufferFrame frame;
  frame.flags = flags;
  frame.SetKind(ESBufferFrame::kKindControl);
  frame.extra = extra;
  return frame;
}

// The queue carries AudioInfo as raw bytes, so a reader must use the same struct layout.
bool pushAudioDescription(ESBufferQueue* queue, const AudioInfo& info) {
  if (queue == nullptr || !queue->Append(&info, static_cast<int>(sizeof(info)), true)) return false;
  ESBufferFrame header;
  header.SetKind(ESBufferFrame::kKindParameterSet);
  queue->SetTailInfo(header);
  queue->CompleteFrame();
  return true;
}

}  // namespace vmedia::demux
