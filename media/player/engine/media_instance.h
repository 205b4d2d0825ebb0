// The records an engine runs: a MediaInstance per data source (addressed by
// its data id), the MediaPrograms inside it (one channel each, addressed by
// a program id), the DataOutPrograms bound to programs, and the stage flags
// that say which stages of an instance have finished.
//
// Threads: every record belongs to the thread that steps its engine and is
// never locked. Ownership: the engine owns instances and data out programs;
// an instance owns its programs and holds its data source shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>

#include "foundation/es_buffer_queue.h"
#include "foundation/ref_count_mem_pool.h"
#include "foundation/system_buffer.h"
#include "media/formats/ts_demuxer.h"
#include "media/frame/frame_queue.h"
#include "media/frame/media_id.h"
#include "media/frame/media_info.h"
#include "media/player/data_out.h"
#include "media/player/data_source.h"
#include "media/player/decode_engine.h"
#include "media/player/encode.h"
#include "media/player/media_cache.h"
#include "media/player/play_options.h"
#include "media/player/snapshot_task.h"
#include "media/render/render_manager.h"

namespace vmedia::player {

// Bits of MediaInstance::stageFlags; a program keeps its own decode and
// render bits, a data out program its encode and data out bits.
enum StageFlag : uint32_t {
  kStageSource = 1,
  kStageDecode = 2,
  kStageProcess = 4,
  kStageRender = 8,
  kStageEncode = 16,
  kStageDataOut = 32,
  kStageTasks = 64,
  kStageAll = 127,
};

// {dataId, programId}; in data out and processing keys dataId -2 stands for
// every instance and programId -1 for any program of it.
struct ProgramKey {
  int32_t dataId = -1;
  int32_t programId = -1;
  friend bool operator==(const ProgramKey&, const ProgramKey&) = default;
};

struct ProgramKeyHash {
  size_t operator()(const ProgramKey& key) const {
    return std::hash<int64_t>()((static_cast<int64_t>(key.dataId) << 32) ^ static_cast<uint32_t>(key.programId));
  }
};

// The lookup of the maps keyed by ProgramKey (data out programs and
// processing contexts): the exact key; else an entry for every instance;
// else, for programId -1, the first entry of that data id; else an entry
// not yet bound to a program ({dataId, -1}), which moves to the key and is
// handed to bind. Null when none fits.
template <typename Map, typename Bind>
typename Map::mapped_type::element_type* findByProgramKey(Map& map, const ProgramKey& key, Bind bind) {
  if (auto it = map.find(key); it != map.end()) return it->second.get();
  for (auto& [entryKey, value] : map) {
    if (entryKey.dataId == -2) return value.get();
  }
  if (key.programId == -1) {
    for (auto& [entryKey, value] : map) {
      if (entryKey.dataId == key.dataId) return value.get();
    }
  }
  auto unbound = map.find({key.dataId, -1});
  if (unbound == map.end()) return nullptr;
  typename Map::mapped_type value = std::move(unbound->second);
  map.erase(unbound);
  bind(*value);
  auto* bound = value.get();
  map[key] = std::move(value);
  return bound;
}

// Packet pools: a live program keeps less video in flight than a playback
// one; both grow in steps of their size when full.
inline constexpr uint32_t kPlaybackVideoPoolBytes = 4096000;
inline constexpr uint32_t kLiveVideoPoolBytes = 0x100000;
inline constexpr uint32_t kAudioPoolBytes = 0x40000;
inline constexpr int32_t kPacketQueueFrames = 128;
// The demultiplexers stop queuing a stream at this many frames, short of the
// packet queue's capacity: a queue this long gets nothing more from its
// source until the decoder takes a packet.
inline constexpr int32_t kSourceQueueLimit = demux::TSDemuxer::kMaxQueuedFrames;
// Whether queue can take nothing more from its source: it holds as many
// frames as the source queues, or room more bytes do not fit (room 0 asks
// about frames only).
bool packetQueueFull(vutil::container::ESBufferQueue& queue, int32_t room);
inline constexpr int32_t kAudioFrameQueueFrames = 10;
inline constexpr int32_t kRecordBufferBytes = 0x5E000;
// Video codec of a source that delivers decoded pictures.
inline constexpr int32_t kRawVideoCodec = 103;

struct MediaProgram {
  // The packet queue of that stream, created over the program's pool on
  // first use; null (and an existing queue emptied) when the program has
  // no such stream, or for raw video.
  std::shared_ptr<vutil::container::ESBufferQueue> GetPacketQueue(bool audio);
  // The decoder-side queue, created on first use, which the render side
  // shares until something is inserted in between; null without the stream.
  // The video queue keeps the frame the render took last (FrameQueue
  // keepLast) in a slot of its own: frameQueueSize - 1 frames still fit
  // behind it, and Size() never counts it.
  std::shared_ptr<FrameQueue> GetFrameQueue(bool audio, bool renderSide);
  bool HasVideo() const { return mediaInfo.videoCodec != -1; }
  bool HasAudio() const { return mediaInfo.audio.codec != -1; }
  // Buffered milliseconds of one stream, from the render's position to the
  // newest decoded frame.
  void UpdateBufferedMs(bool audio);
  bool IsStreamReady(bool audio, int32_t thresholdMs);

  bool live = false;
  bool lockPackets = false;
  // kStageDecode and kStageRender of this program.
  uint32_t flags = 0;
  int32_t frameQueueSize = 5;
  int32_t programId = -1;
  // 0 when the program has no window.
  int64_t renderHandle = 0;
  // 1 render set up, 2 playing, 3 and 4 paused or held.
  int32_t renderStatus = 0;
  bool ready = false;
  // 0 shortage, 1 normal, 2 overflow.
  int32_t audioBufferState = 1;
  int32_t audioBufferedMs = 0;
  int32_t videoBufferState = 1;
  int32_t videoBufferedMs = 0;
  float volume = 1.0f;
  std::shared_ptr<DecodeEngine> decoder;
  MediaInfo mediaInfo;
  MediaInfo initialMediaInfo;
  std::shared_ptr<vutil::RefCountMemPool> videoPool;
  std::shared_ptr<vutil::RefCountMemPool> audioPool;
  std::shared_ptr<vutil::container::ESBufferQueue> videoPackets;
  std::shared_ptr<vutil::container::ESBufferQueue> audioPackets;
  std::shared_ptr<FrameQueue> videoFrames;
  std::shared_ptr<FrameQueue> audioFrames;
  std::shared_ptr<FrameQueue> renderVideoFrames;
  std::shared_ptr<FrameQueue> renderAudioFrames;
  // Set when the last audio processor left while the chain's output still
  // held frames: the render stays on that output until it has played them,
  // then goes back to audioFrames for this target.
  bool restoreAudioOnDrain = false;
  MediaID restoreAudioTarget;
  std::shared_ptr<render::SmartDataQueue> smartData;
  bool smartDataHandedOver = false;
  // Live play with the cache on only. Declared after the queues and pools
  // so that it lets go of its frames before they are released.
  std::unique_ptr<MediaCache> mediaCache;
  // Filled by the render each step.
  render::RenderStatus renderStats;
};

struct FrameRateConverter;

struct DataOutProgram {
  // kStageEncode and kStageDataOut of this data out.
  uint32_t flags = 0;
  ProgramKey key;
  int32_t frameQueueSize = 5;
  bool lockPackets = false;
  std::shared_ptr<vutil::RefCountMemPool> videoPool;
  std::shared_ptr<vutil::RefCountMemPool> audioPool;
  std::shared_ptr<DataOut> dataOut;
  std::shared_ptr<Encode> encode;
  // The program's packets for a remuxing data out, copied in as the decode
  // stage takes them.
  std::shared_ptr<vutil::container::ESBufferQueue> videoPackets;
  std::shared_ptr<vutil::container::ESBufferQueue> audioPackets;
  // Decoded frames for a raw-video recording.
  std::shared_ptr<FrameQueue> videoFrames;
  // Talk: the captured audio the encoder takes, and its encoded output.
  std::shared_ptr<FrameQueue> captureAudio;
  std::shared_ptr<vutil::container::ESBufferQueue> transcodeAudioPackets;

  // ---- transcode (engine_transcode.cc) ----
  // The queue of one stream kind, made on first use: direct packets from
  // the source over the program's pools (own ones when there are none), or
  // the encoder's output over pools of its own; both grow when full.
  std::shared_ptr<vutil::container::ESBufferQueue> GetPacketQueue(bool audio, bool transcode);
  // Decoded (or raw) frames for the encoder, the scaling chain or the raw
  // writer: frameQueueSize video frames, 10 audio frames.
  std::shared_ptr<FrameQueue> GetFrameQueue(bool audio);
  // The captured audio of a talk data out: 20 frames of 2048-byte buffers,
  // room for a capture burst while the encoder waits for 1024 samples.
  std::shared_ptr<FrameQueue> GetTalkAudioQueue();
  std::shared_ptr<FrameQueue> audioFrames;
  std::shared_ptr<vutil::container::ESBufferQueue> transcodeVideoPackets;
  // What the encoder of a transcode writes, in the order of the encode
  // parameters: the parameters' video codec, frame rate, threads and
  // quality when video is re-encoded or scaled, their audio block when
  // audio is; no codec (-1) for a kind that passes through.
  EncodeParams transcodeOutput;
  // Set when the target asks for a frame rate: the video frames copied in
  // get evenly spaced times.
  std::shared_ptr<FrameRateConverter> ptsRegenerator;
  // The raw-video tap's own rate converter; the tap holds it weakly.
  std::shared_ptr<FrameRateConverter> tapRate;
  // A raw-video program without a processing context: its source frames
  // are copied into videoFrames for the encoder.
  bool feedSourceFrames = false;
  // All-instances binding: the program whose audio the mixed output
  // carries; dataId -1 until one with audio arrives.
  ProgramKey mixAudioSource;
  // A data out given before its program (or, for every instance, before
  // the mix) is wired: it is not stepped until it is started.
  bool awaitingWiring = false;
};

// What the decode stage tells the buffering control about one stream of a
// program: the first pts it holds back, the last pts it produced, and the
// duration it still holds; -1, -1 and 0 without a decoder.
struct DecoderPosition {
  int64_t firstPendingPts = -1;
  int64_t lastPts = -1;
  int32_t pendingMs = 0;
};
DecoderPosition decoderPosition(const MediaProgram& program, bool audio);

// Gives raw recorded frames evenly spaced times at a fixed frame rate,
// starting one second in, whatever times they arrived with.
struct FrameRateConverter {
  // fps 0 or less leaves every pts as it is.
  int64_t Next(int64_t pts, int32_t clockRate);
  int64_t nextPts = -1;
  int32_t fps = 0;
};

// Puts a reference to frame's picture, with its properties, into the next
// writable frame of queue (times through a converter when given); false,
// and nothing queued, when the queue is full.
bool copyFrameInto(FrameQueue& queue, const Frame& frame, FrameRateConverter* times);
// The frame function of a raw-video recording: every processed frame into
// queue while queue and rate both live; a full queue drops the frame.
std::function<void(Frame*)> makeRawVideoTap(std::weak_ptr<FrameQueue> queue, std::weak_ptr<FrameRateConverter> rate);

// A map from a program id to a value in which an entry under -1 is not yet
// bound to a program: the first program that asks for an id it has no entry
// for takes the -1 entry over.
using ProgramValueMap = std::unordered_map<int32_t, int64_t>;

class MediaInstance {
 public:
  MediaInstance();
  ~MediaInstance();
  MediaInstance(const MediaInstance&) = delete;
  MediaInstance& operator=(const MediaInstance&) = delete;

  // -1 gives the first program (or null). An unknown id binds a program
  // stored under -1 (and a -1 render handle with it); else a new program
  // when create is set, null otherwise.
  MediaProgram* GetOrCreateProgram(int32_t programId, bool create);
  // The value for programId, binding a -1 entry; 0 when there is none.
  int64_t GetRenderHandle(int32_t programId);
  int64_t GetChannelParam(int32_t programId);
  // -1 for handle 0, the program id that owns the handle, -2 for a handle
  // no entry holds.
  int32_t ProgramIdByRenderHandle(int64_t handle) const;
  // Handle 0 gives the first program; an unknown handle is logged and null.
  MediaProgram* FindProgramByRenderHandle(int64_t handle);

  // The buffering control of one program of a play instance, once per step.
  void ControlBuffering(MediaProgram* program);
  // The program has buffered enough: its render starts.
  void StartProgramRender(MediaProgram* program);
  void ControlLiveBuffer(MediaProgram* program);
  void ControlPlaybackBuffer(MediaProgram* program);

  bool aborting = false;
  bool flushing = false;
  bool stopRequested = false;
  bool mediaCacheEnabled = false;
  bool playRateEnabled = false;
  PlayRateRule playRateRule;
  bool allowPlay = true;
  bool remuxRecording = true;
  int32_t playOption = 1;
  // 1 live, 2 playback, 3 raw transfer.
  int32_t playType = 0;
  int32_t videoFrameQueueSize = 5;
  int32_t dataOutFrameQueueSize = 5;
  int32_t minBufferMs = 0;
  int32_t normalBufferMs = 0;
  int32_t maxBufferMs = 0;
  int32_t startMode = 0;
  int32_t speedNum = 1;
  int32_t speedDen = 1;
  bool audioOff = false;
  uint32_t stageFlags = 0;
  // 1 play (rendered), 2 transcode.
  int32_t type = 0;
  int32_t dataId = -1;
  // Last reported instance status: 2 playing, 3 and 4 paused or held.
  int32_t status = 0;
  // The reason reported when the instance is removed.
  int32_t lastError = 0;
  std::shared_ptr<DataSource> dataSource;
  // Given to the data source as its input when it is attached.
  std::shared_ptr<vutil::container::SystemBuffer> recordBuffer;
  ProgramValueMap renderHandles;
  ProgramValueMap channelParams;
  std::unordered_map<int32_t, std::unique_ptr<MediaProgram>> programs;
  // The data statistics' previous total and when it was taken.
  int64_t lastStatisticsBytes = 0;
  int64_t lastStatisticsMs = 0;
  // Snapshot tasks on the pool, those waiting for the next frame (until
  // their completion, also once pushed), the one armed for the first frame,
  // and the running multi-snapshot series.
  std::list<std::shared_ptr<SnapshotTask>> runningTasks;
  std::list<std::shared_ptr<SnapshotTask>> pendingTasks;
  std::shared_ptr<SnapshotTask> firstFrameTask;
  std::unique_ptr<SnapshotParam> snapshotParam;
};

// Takes the -1 entry of map over for key (or finds key itself); 0 when
// neither exists or -1 is asked and missing.
int64_t bindProgramValue(ProgramValueMap& map, int32_t key);

}  // namespace vmedia::player
