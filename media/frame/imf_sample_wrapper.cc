/*
 * Gives back the held picture reference on destruction, tolerating a null picture.
 */
#include "media/frame/imf_sample_wrapper.h"

namespace vmedia {

IMFSampleWrapper::~IMFSampleWrapper() {
  vutil::MutexLock hold(lock_);
  if (sample_ != nullptr) sample_->Release();
  sample_ = nullptr;
}

}  // namespace vmedia
