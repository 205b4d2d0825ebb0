/*
 * Routes audio and video processors into two chains, each driven by its own avprocess::Manager,
 * and folds the two chains' results into one answer for the listener. Processors and queues may
 * arrive in either order: a processor waits in its chain's pending list until the inputs match the
 * expected count and an output queue exists, or until StartPending moves it on. Step drives both
 * managers, whose reports return through OnStatus and OnFlushed. Those two, Flush and SetInputEnd
 * share the finished flags, which are set here and never cleared here, so the owner must reset
 * them between rounds.
 */
#include "media/player/process_context.h"

#include <algorithm>

#include "foundation/log.h"
#include "media/audio/audio_hs.h"
#include "media/audio/audio_ns.h"
#include "media/audio/audio_processor.h"
#include "media/audio/audio_vc.h"

namespace vmedia::player {
namespace {

constexpr const char* kTag = "ProcessContext";
// The type between the audio and the video values; nothing is made of it.
constexpr int32_t kUnroutedType = 7;

// Settings outside what the processor knows would be kept silently and do
// nothing (or something unplanned), so the caller's value is checked first.
bool ConfigValueAccepted(int32_t type, int32_t value) {
  // Bounds are inclusive: for kTypeAudioNS, -1 and 3 pass while -2 and 4 are refused.
  switch (type) {
    case avprocess::kTypeAudioNS:
      return value >= -1 && value <= 3;
    case avprocess::kTypeAudioVC:
      return value == 0 || value == 1;
    case avprocess::kTypeAudioHS:
      return value == 0 || value == 1;
    // ConfigureProcessor turns away types without a case here before it asks, so a type made
    // configurable there needs its range added here too.
    default:
      return true;
  }
}

}  // namespace

ProcessContext::ProcessContext(StatusListener* listener, int32_t mode, vutil::threads::ThreadPool* pool)
    : listener_(listener), mode_(mode), pool_(pool != nullptr ? pool : &vutil::threads::ThreadPool::Instance()) {
  video_.async = true;
}

// The managers hold this context as a bare listener pointer and can outlive it through the shared
// pointers ManagerOf gives out, so they are stopped while the members still exist.
ProcessContext::~ProcessContext() {
  if (audio_.manager) audio_.manager->Stop();
  if (video_.manager) video_.manager->Stop();
}

// May come before or after the first processor: the semaphore is kept for AddToChain to hand to an
// asynchronous manager made later. A synchronous chain gets none, as its work is done inside Step.
void ProcessContext::SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore) {
  wake_ = std::move(semaphore);
  if (video_.manager && video_.async) video_.manager->SetSignal(wake_);
  if (audio_.manager && audio_.async) audio_.manager->SetSignal(wake_);
}

// Null for a number that is neither chain; the public methods taking a chain type rely on this to
// turn such calls into no-ops or neutral results.
ProcessContext::Chain* ProcessContext::ChainOf(int32_t chainType) {
  if (chainType == kAudio) return &audio_;
  if (chainType == kVideo) return &video_;
  return nullptr;
}

const ProcessContext::Chain* ProcessContext::ChainOf(int32_t chainType) const {
  // The cast only reuses the lookup: the other overload changes nothing, and the pointer goes back
  // out as const.
  return const_cast<ProcessContext*>(this)->ChainOf(chainType);
}

std::shared_ptr<avprocess::Manager> ProcessContext::ManagerOf(int32_t chainType) const {
  const Chain* chain = ChainOf(chainType);
  return chain != nullptr ? chain->manager : nullptr;
}

size_t ProcessContext::PendingCount(int32_t chainType) const {
  const Chain* chain = ChainOf(chainType);
  return chain != nullptr ? chain->pending.size() : 0;
}

bool ProcessContext::HasAudioProcessors() const {
  if (!audio_.pending.empty()) return true;
  if (!audio_.manager) return false;
  // The manager is asked type by type up to 6, so an audio type numbered outside this range would
  // go unnoticed.
  for (int32_t type = avprocess::kTypeAudioAEC; type < kUnroutedType; ++type) {
    if (audio_.manager->GetProcessor(type)) return true;
  }
  return false;
}

void ProcessContext::ApplySampleRate(avprocess::Processor& processor) const {
  // Zero or less means no rate was given, and the processor keeps its own.
  if (audioSampleRate_ <= 0) return;
  if (auto* audio = dynamic_cast<avprocess::AudioProcessor*>(&processor)) audio->SetOutputSampleRate(audioSampleRate_);
}

int32_t ProcessContext::AddProcessor(std::shared_ptr<avprocess::Processor> processor) {
  if (!processor) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] empty processor", static_cast<void*>(this));
    return -1;
  }
  // Read before the pointer is moved away. Type 6 goes to the audio chain and 8 to the video
  // chain, while 7 matches neither branch, is released and still yields 0.
  const int32_t type = processor->GetType();
  if (type < kUnroutedType) {
    AddToChain(audio_, kAudio, std::move(processor));
  } else if (type > kUnroutedType) {
    AddToChain(video_, kVideo, std::move(processor));
  }
  return 0;
}

void ProcessContext::AddToChain(Chain& chain, int32_t chainType, std::shared_ptr<avprocess::Processor> processor) {
  // The first processor fixes for good whether the chain is asynchronous. The manager is made even
  // if that processor must wait, because NeedsInput and InputCount treat a chain without a manager
  // as absent.
  if (!chain.manager) {
    chain.async = processor->IsVideo();
    chain.manager = std::make_shared<avprocess::Manager>(chainType, this, chain.async, chain.async ? pool_ : nullptr);
    // An empty function is replaced by one that does nothing, so the manager is not handed an
    // empty callback.
    chain.manager->SetCallback(chain.callback ? chain.callback : avprocess::FrameCallback([](Frame*) {}));
    if (chain.async) chain.manager->SetSignal(wake_);
  }
  // The output is only tested here, not created. With one input of one but no output yet, the
  // processor waits until StartPending, or a later call here once the output exists.
  if (chain.inputs.size() == chain.inputCount && chain.output) {
    // A running manager keeps the queues it already works on.
    if (!chain.manager->IsRunning()) chain.manager->SetQueues(chain.inputs, chain.output);
    if (chainType == kAudio) ApplySampleRate(*processor);
    chain.manager->AddProcessor(std::move(processor));
    AddPendingToManager(chain);
    return;
  }
  const int32_t type = processor->GetType();
  const bool duplicate = std::any_of(chain.pending.begin(), chain.pending.end(),
                                     [type](const auto& waiting) { return waiting->GetType() == type; });
  // The processor already waiting wins and the new one is dropped, though AddProcessor still
  // returns 0. Processors already handed to the manager are not compared.
  if (duplicate) return;
  if (chainType == kAudio) ApplySampleRate(*processor);
  chain.pending.push_back(std::move(processor));
}

void ProcessContext::AddPendingToManager(Chain& chain) {
  for (auto& waiting : chain.pending) chain.manager->AddProcessor(std::move(waiting));
  // The loop leaves moved-from null pointers behind, and other methods call GetType on the entries
  // without a check, so the list must be emptied at once.
  chain.pending.clear();
}

void ProcessContext::RemoveProcessor(int32_t processorType) {
  Chain* chain = nullptr;
  if (processorType < kUnroutedType) {
    chain = &audio_;
  } else if (processorType > kUnroutedType) {
    chain = &video_;
  } else {
    return;
  }
  // The manager keeps a video chain whole; only a processor still waiting
  // can leave it.
  if (chain->manager && chain == &audio_) chain->manager->RemoveProcessor(processorType);
  // AddToChain admits one waiting processor per type, so erasing the first match is enough.
  auto waiting = std::find_if(chain->pending.begin(), chain->pending.end(),
                              [processorType](const auto& p) { return p->GetType() == processorType; });
  if (waiting != chain->pending.end()) chain->pending.erase(waiting);
}

void ProcessContext::ConfigureProcessor(const AudioProcessorConfig& config) {
  // A waiting processor is preferred over one of the same type in the manager. The shared pointer
  // keeps the target alive while it is being set.
  std::shared_ptr<avprocess::Processor> target;
  if (config.processorType < kUnroutedType) {
    for (const auto& waiting : audio_.pending) {
      if (waiting->GetType() == config.processorType) {
        target = waiting;
        break;
      }
    }
    if (!target && audio_.manager) target = audio_.manager->GetProcessor(config.processorType);
  }
  if (!target) {
    vutil::logPrint(vutil::kLogDebug, kTag, "%p processor :%d is not running", static_cast<void*>(this),
                    config.processorType);
    return;
  }
  const bool configurable = config.processorType == avprocess::kTypeAudioNS ||
                            config.processorType == avprocess::kTypeAudioVC ||
                            config.processorType == avprocess::kTypeAudioHS;
  if (!configurable) {
    vutil::logPrint(vutil::kLogDebug, kTag, "%p processor :%d config is not implement now", static_cast<void*>(this),
                    config.processorType);
    return;
  }
  if (!ConfigValueAccepted(config.processorType, config.value)) {
    vutil::logPrint(vutil::kLogWarning, kTag, "%p processor :%d config value %d refused", static_cast<void*>(this),
                    config.processorType, config.value);
    return;
  }
  switch (config.processorType) {
    case avprocess::kTypeAudioNS:
      // For any other selector the accepted value is dropped without a log line.
      if (config.selector == 0) {
        if (auto* ns = dynamic_cast<avprocess::AudioNS*>(target.get())) ns->SetNsControl(config.value);
      }
      break;
    case avprocess::kTypeAudioVC:
      // The type number is the processor's own claim, so the cast confirms the class; on a
      // mismatch nothing is set.
      if (auto* vc = dynamic_cast<avprocess::AudioVC*>(target.get())) vc->SetMode(config.value);
      break;
    case avprocess::kTypeAudioHS:
      if (auto* hs = dynamic_cast<avprocess::AudioHS*>(target.get())) hs->SetMode(config.value);
      break;
    default:
      break;
  }
}

// Reaches the waiting processors at once and later ones through AddToChain; those already handed
// to the manager are not told from here.
void ProcessContext::SetAudioSampleRate(int32_t rate) {
  if (rate == audioSampleRate_) return;
  audioSampleRate_ = rate;
  for (const auto& waiting : audio_.pending) ApplySampleRate(*waiting);
}

void ProcessContext::SetFrameCallback(int32_t chainType, avprocess::FrameCallback callback) {
  Chain* chain = ChainOf(chainType);
  if (chain == nullptr) return;
  chain->callback = std::move(callback);
  if (chain->manager)
    chain->manager->SetCallback(chain->callback ? chain->callback : avprocess::FrameCallback([](Frame*) {}));
}

bool ProcessContext::HasFrameCallback(int32_t chainType) const {
  const Chain* chain = ChainOf(chainType);
  return chain != nullptr && static_cast<bool>(chain->callback);
}

void ProcessContext::HandQueues(Chain& chain, int32_t chainType) {
  // The count must match exactly: with two inputs expected, the manager gets nothing at one, and
  // nothing at three, which SetInputQueues can store. Waiting processors are not moved here;
  // StartPending does that.
  if (!chain.manager || chain.inputs.size() != chain.inputCount) return;
  chain.manager->SetQueues(chain.inputs, GetOutputQueue(chainType, true));
}

int32_t ProcessContext::AddInputQueue(int32_t chainType, std::shared_ptr<FrameQueue> queue) {
  Chain* chain = ChainOf(chainType);
  // The expected count must be set before the queues arrive. With the default of 1 a second queue
  // is refused; with 3, the third call is the one that hands the queues over.
  if (chain == nullptr || chain->inputs.size() >= chain->inputCount) return -1;
  chain->inputs.push_back(std::move(queue));
  HandQueues(*chain, chainType);
  return 0;
}

void ProcessContext::SetInputQueues(int32_t chainType, const std::vector<std::shared_ptr<FrameQueue>>& queues) {
  Chain* chain = ChainOf(chainType);
  if (chain == nullptr) return;
  chain->inputs = queues;
  HandQueues(*chain, chainType);
}

void ProcessContext::SetInputCount(int32_t chainType, size_t count) {
  if (Chain* chain = ChainOf(chainType)) chain->inputCount = count;
}

size_t ProcessContext::InputCount(int32_t chainType) const {
  const Chain* chain = ChainOf(chainType);
  return chain != nullptr && chain->manager ? chain->inputCount : 0;
}

const std::vector<std::shared_ptr<FrameQueue>>& ProcessContext::InputQueues(int32_t chainType) const {
  // The result is a reference, so an unknown chain needs an empty list that outlives the call.
  static const std::vector<std::shared_ptr<FrameQueue>> kNone;
  const Chain* chain = ChainOf(chainType);
  return chain != nullptr ? chain->inputs : kNone;
}

bool ProcessContext::NeedsInput(int32_t chainType) const {
  const Chain* chain = ChainOf(chainType);
  return chain != nullptr && chain->manager && chain->inputs.size() < chain->inputCount;
}

std::shared_ptr<FrameQueue> ProcessContext::GetOutputQueue(int32_t chainType, bool create) {
  Chain* chain = ChainOf(chainType);
  if (chain == nullptr) return nullptr;
  if (!chain->output && create) {
    if (chainType == kAudio) {
      // Sized from the header's constants: 15 frames sharing 15 * 1920 = 28800 bytes.
      chain->output = std::make_shared<FrameQueue>(kAudioOutputFrames);
      chain->output->ReserveSharedBuffer(kAudioOutputBytes);
    } else {
      // One writer (the chain task) and one reader (the render side): the
      // queue's own index ordering is what makes that safe. As the render's
      // input it keeps the picture on screen for repaints and snapshots, in
      // a slot of its own so the chain keeps the room it had.
      chain->output = std::make_shared<FrameQueue>(kVideoOutputFrames + 1);
      chain->output->keepLast = true;
    }
  }
  return chain->output;
}

void ProcessContext::StartPending(int32_t chainType) {
  Chain* chain = ChainOf(chainType);
  if (chain == nullptr || !chain->manager) return;
  // Queues are set only when there is something to start, and before the processors go in. The
  // input count is not checked here, so the caller decides when the chain is ready, for instance
  // by asking NeedsInput.
  if (!chain->manager->IsRunning() && !chain->pending.empty()) {
    chain->manager->SetQueues(chain->inputs, GetOutputQueue(chainType, true));
  }
  AddPendingToManager(*chain);
}

int32_t ProcessContext::AddChainInput(int32_t chainType, std::shared_ptr<FrameQueue> queue) {
  Chain* chain = ChainOf(chainType);
  if (chain == nullptr || !chain->manager) return -1;
  if (std::find(chain->extraInputs.begin(), chain->extraInputs.end(), queue) != chain->extraInputs.end()) return -1;
  // Holding the queue for the context's lifetime also keeps the pointer comparison sound: no new
  // queue can appear at the address of a freed one.
  chain->extraInputs.push_back(queue);
  chain->manager->AddInputQueue(std::move(queue));
  return 0;
}

bool ProcessContext::IsRunning(int32_t chainType) const {
  const Chain* chain = ChainOf(chainType);
  return chain != nullptr && chain->manager && chain->manager->IsRunning();
}

void ProcessContext::Wake(int32_t chainType) {
  Chain* chain = ChainOf(chainType);
  // A synchronous chain has no task to wake; it advances with the next Step.
  if (chain == nullptr || !chain->async || !chain->manager) return;
  if (const auto& task = chain->manager->GetTask()) task->Schedule();
}

int32_t ProcessContext::Step() {
  // The managers may report into this context and the engine may drop it
  // from there: hold the managers for the length of the call.
  auto audio = audio_.manager;
  auto video = video_.manager;
  if (audio) audio->Process();
  if (video) video->Process();
  return 0;
}

int32_t ProcessContext::Flush() {
  // Raised before the managers are called, since OnFlushed ignores reports while it is down.
  // Ending is cleared too, so a chain status after a flush counts as an error until SetInputEnd
  // comes again.
  flushing_ = true;
  ending_ = false;
  if (!audio_.manager || audio_.manager->Flush() == 0) audioFinished = true;
  if (!video_.manager || video_.manager->Flush() == 0) videoFinished = true;
  // If audio is done at once and video is not, the flag for audio stays set and -2 is returned;
  // the later OnFlushed for video then completes the pair and tells the listener.
  if (!audioFinished || !videoFinished) return -2;
  // Lowered on immediate success, so a late report cannot announce the same flush again.
  flushing_ = false;
  return 0;
}

void ProcessContext::OnFlushed(int32_t chainType) {
  if (!flushing_) return;
  if (chainType == kAudio) audioFinished = true;
  if (chainType == kVideo) videoFinished = true;
  if (audioFinished && videoFinished) {
    // Cleared before the listener runs, so the flush is announced once and no member is touched
    // after a call that may drop this context.
    flushing_ = false;
    if (listener_ != nullptr) listener_->OnProcessFlushed(dataId_, programId_);
  }
}

int32_t ProcessContext::SetInputEnd() {
  // Must precede the manager calls: OnStatus takes a status that arrives while this is false for a
  // fatal error.
  ending_ = true;
  // The order of the tests matters: without a manager or an audio queue, the audio side counts as
  // finished and no manager is asked.
  if (!audio_.manager || noAudio_ || audio_.manager->SetInputEnd() == avprocess::kProcessFinished) {
    audioFinished = true;
  }
  if (!video_.manager || video_.manager->SetInputEnd() == avprocess::kProcessFinished) videoFinished = true;
  return audioFinished && videoFinished ? 0 : -2;
}

void ProcessContext::OnStatus(int32_t chainType, int32_t status) {
  // Outside end of input any status ends the processing, whatever its value or chain, and the
  // finished flags stay as they are.
  if (!ending_) {
    lastError_ = status;
    vutil::logPrint(vutil::kLogError, kTag, "[%p][%d][%d] occur fatal error", static_cast<void*>(this), dataId_,
                    programId_);
    if (listener_ != nullptr) listener_->OnProcessFinished(dataId_, programId_, status);
    return;
  }
  // DoneOf takes everything but audio for video, so an unknown chain type must be turned away
  // first.
  if (chainType != kAudio && chainType != kVideo) return;
  DoneOf(chainType) = true;
  if (listener_ == nullptr) return;
  // Either call may end in the engine dropping this context.
  const bool bothDone = audioFinished && videoFinished;
  const int32_t dataId = dataId_;
  const int32_t programId = programId_;
  StatusListener* listener = listener_;
  listener->OnProcessStreamEnd(dataId, programId, chainType);
  if (bothDone) listener->OnProcessFinished(dataId, programId, status);
}

void ProcessContext::Stop(bool /*markStopped*/) {
  // The managers are stopped but not released, so ManagerOf still returns them and the destructor
  // stops them once more.
  if (audio_.manager) audio_.manager->Stop();
  if (video_.manager) video_.manager->Stop();
}

}  // namespace vmedia::player
