// EngineTranscode: the engine's road from a program's media to a data out
// in another format. It owns the format recordings are written in and
// builds, for a data out whose format differs from its program's, the
// encode stage, a decoder when nothing decodes the program, and the queues
// between them; it re-checks a data out after its media changed, wires the
// decode-only and mixing transcode instances, and hands decoded frames and
// processed raw video to the recordings that encode them.
//
// Threads: everything runs on the engine's stepping thread, except the raw
// video tap, which runs on the processing chain's thread and reaches its
// queues weakly.
//
// Ownership: created and held by the Engine; the host and the encode
// listener are the engine's and outlive this object.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/semaphore.h"
#include "media/player/data_out_setup.h"
#include "media/player/decode_engine.h"
#include "media/player/encode.h"
#include "media/player/engine/media_instance.h"
#include "media/player/process_context.h"

namespace vmedia::player {

class EngineTranscode {
 public:
  // What the transcode road needs of the engine.
  class Host {
   public:
    virtual MediaInstance* FindInstance(int32_t dataId) = 0;
    virtual DataOutProgram* FindDataOutProgram(const ProgramKey& key) = 0;
    virtual ProcessContext* FindProcessContext(const ProgramKey& key) = 0;
    virtual std::shared_ptr<DecodeEngine> CreateDecoder(MediaInstance* instance, MediaProgram* program) = 0;
    // Whether every input of the mix of key is there (and handed over).
    virtual bool GatherMixInputs(const ProgramKey& key) = 0;
    virtual std::shared_ptr<vutil::threads::Semaphore> WakeSemaphore() = 0;

   protected:
    ~Host() = default;
  };

  // encodeEvents hears every encode stage this object makes; logId names
  // the engine in log lines.
  EngineTranscode(Host& host, Encode::StatusListener& encodeEvents, const void* logId);
  EngineTranscode(const EngineTranscode&) = delete;
  EngineTranscode& operator=(const EngineTranscode&) = delete;

  // The format data outs are written in from now on (codec -2 keeps the
  // source's, -3 turns MJPEG into H.264; a width and height scale). No
  // message carries it: the owner sets it before it hands the engine to
  // the thread that steps it, or on that thread; data outs already wired
  // keep what they were given.
  void SetTarget(const EncodeParams& target) { target_ = target; }
  const EncodeParams& target() const { return target_; }

  // The encode stage of target, and a decoder when the program has none,
  // for what params changes against source.
  void SetupTranscode(const MediaInfo& source, const EncodeParams& params, int32_t dataId, MediaProgram* program,
                      DataOutProgram* target);
  // target's encode stage, made for {dataId, programId} when it has none.
  Encode& EnsureEncode(DataOutProgram* target, int32_t dataId, int32_t programId);
  // After a data out's media changed (a split, a new stream): adds the
  // transcode branch the new media needs; info null reads the data out's.
  void RecheckDataOut(int32_t dataId, int32_t programId, const MediaInfo* info);
  // A task-only instance's program: decoded, audio off, for the tasks.
  void SetupDecodeOnly(MediaInstance* instance, int32_t programId, const MediaInfo& info);
  // A program of an instance mixed into one data out: its decoder, and the
  // mix's encode stage once every input is there.
  void SetupTranscodeEncode(MediaInstance* instance, int32_t programId, const MediaInfo& info);
  // A transcode instance's source delivers programId into target's queues.
  void ConnectDirectPath(MediaInstance* instance, int32_t programId, DataOutProgram* target);
  // The processed frames of context's video chain copied into queue, with
  // times at the stream's frame rate (stream.fps); codec -2 installs none.
  void AttachRawVideoTap(const EncodeParams& stream, DataOutProgram* target, ProcessContext* context,
                         std::shared_ptr<FrameQueue> queue);
  // A decoded frame of a play program: a reference for the data out that
  // encodes it. Of a transcode instance (play false): its time, when the
  // target gives a frame rate.
  void FeedDecodedFrame(const ProgramKey& key, int32_t isAudio, Frame& frame, bool play);

 private:
  Host& host_;
  Encode::StatusListener& encodeEvents_;
  const void* logId_;
  // The format recordings are written in; by default the source's own.
  EncodeParams target_ = defaultTranscodeTarget();
};

}  // namespace vmedia::player
