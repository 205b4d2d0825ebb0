#include "media/audio/video_scale.h"

#include "foundation/log.h"

namespace vmedia::avprocess {

namespace {

// Without input: finished once the input has ended, else waiting.
int32_t idle(int32_t& state, int32_t& finishStatus) {
  if (state == kStateInputEnded) {
    finishStatus = kProcessFinished;
    state = kStateStopped;
    return kProcessFinished;
  }
  return kProcessNeedMore;
}

void commit(Processor& p, const FrameCallback& callback, Frame* output) {
  if (callback) callback(output);
  output->ready = true;
  p.OutputQueue()->Push();
  p.OutputQueue()->Signal();
}

}  // namespace

int32_t VideoScale::Process() {
  if (state_ != kStateRunning && state_ != kStateInputEnded) return kProcessNeedMore;
  Frame* head = nullptr;
  if (outputQueue_ && !inputQueues_.empty() && inputQueues_[0]) {
    Frame* output = outputQueue_->PeekWritable();
    if (output == nullptr) return kProcessNeedMore;
    head = inputQueues_[0]->Peek();
    if (head != nullptr) {
      if (!scaler_.Convert(*head, *output, width_, height_, static_cast<AVPixelFormat>(head->avFrame->format))) {
        vutil::logPrint(vutil::kLogDebug, "VideoScale", "%p convert pixel format failed", static_cast<void*>(this));
        finishStatus_ = kProcessFailed;
        state_ = kStateStopped;
        return kProcessFailed;
      }
      output->format = head->format;
      output->clockRate = head->clockRate;
      output->SetPts(head->Pts());
      commit(*this, frameCallback_, output);
      inputQueues_[0]->Next();
      return kProcessDone;
    }
  }
  return idle(state_, finishStatus_);
}

int32_t VideoPixelFormatConvert::Process() {
  if (state_ != kStateRunning && state_ != kStateInputEnded) return kProcessNeedMore;
  if (outputQueue_ && !inputQueues_.empty() && inputQueues_[0]) {
    Frame* output = outputQueue_->PeekWritable();
    if (output == nullptr) return kProcessNeedMore;
    Frame* head = inputQueues_[0]->Peek();
    if (head != nullptr) {
      if (output->avFrame == nullptr) return kProcessFailed;
      const AVPixelFormat target = toAVPixelFormat(format_);
      // A hardware picture carries its size itself.
      const vutil::platform::HwSample* hw = head->MFSample();
      const int width = hw != nullptr ? hw->Width() : head->Width();
      const int height = hw != nullptr ? hw->Height() : head->Height();
      const bool converted = target != AV_PIX_FMT_NONE && scaler_.Convert(*head, *output, width, height, target);
      if (!converted) {
        vutil::logPrint(vutil::kLogDebug, "VideoPixelFormatConvert", "%p convert pixel format failed",
                        static_cast<void*>(this));
      } else {
        output->format = format_;
        output->clockRate = head->clockRate;
        output->SetPts(head->Pts());
        output->keyFrame = head->keyFrame;
        commit(*this, frameCallback_, output);
      }
      inputQueues_[0]->Next();
      return kProcessDone;
    }
  }
  return idle(state_, finishStatus_);
}

}  // namespace vmedia::avprocess
