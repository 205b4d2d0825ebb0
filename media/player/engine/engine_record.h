// EngineRecord: the engine's recordings. It attaches and detaches data
// outs (a caller's, or a file it opens for a record request), wires a data
// out program's remux, raw-frame or transcode road, the talk encode to the
// device and the one data out that mixes every instance, hands the packets
// and raw frames the stages pass on to the recordings, and tells a
// program's cache where its GOP goes.
//
// The data out programs themselves stay in the engine's table, which the
// stepping, the stop and the stage events read too.
//
// Threads: everything runs on the engine's stepping thread.
//
// Ownership: created and held by the Engine; the host, the transcode road,
// the listeners and the table are the engine's and outlive this object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "foundation/semaphore.h"
#include "media/frame/media_id.h"
#include "media/player/data_out.h"
#include "media/player/engine/engine_status_listener.h"
#include "media/player/engine/engine_transcode.h"
#include "media/player/engine/media_instance.h"
#include "media/player/process_context.h"

namespace vmedia::player {

class EngineRecord {
 public:
  // What a recording needs of the engine beyond its data out table.
  class Host {
   public:
    virtual MediaInstance* FindInstance(int32_t dataId) = 0;
    virtual MediaInstance* GetOrCreateInstance(int32_t dataId) = 0;
    virtual DataOutProgram* FindDataOutProgram(const ProgramKey& key) = 0;
    virtual DataOutProgram* GetOrCreateDataOutProgram(const ProgramKey& key) = 0;
    virtual ProcessContext* FindProcessContext(const ProgramKey& key) = 0;
    virtual ProcessContext* GetOrCreateProcessContext(const ProgramKey& key) = 0;
    // A transcode instance whose data out failed ends at once.
    virtual void AbortInstance(MediaInstance* instance) = 0;
    // Whether synchronised playback leaves the audio of the program with
    // this render handle to the sync master.
    virtual bool AudioLeftToSyncMaster(int64_t renderHandle) const = 0;
    virtual std::shared_ptr<vutil::threads::Semaphore> WakeSemaphore() = 0;

   protected:
    ~Host() = default;
  };
  using DataOutPrograms = std::unordered_map<ProgramKey, std::unique_ptr<DataOutProgram>, ProgramKeyHash>;

  // dataOutEvents hears every data out attached here; logId names the
  // engine in log lines.
  EngineRecord(Host& host, EngineTranscode& transcode, EngineStatusListener* listener,
               DataOut::StatusListener& dataOutEvents, DataOutPrograms& dataOutPrograms, const void* logId);
  EngineRecord(const EngineRecord&) = delete;
  EngineRecord& operator=(const EngineRecord&) = delete;

  // ---- the handlers of the recording messages ----

  // Message 2 (failCode kErrMediaOperationFailed) and, after the file is
  // opened, message 3 (kErrRecordAddress). target.dataId -2: one data out
  // for the programs of every instance.
  int32_t HandleAttachDataOut(std::shared_ptr<DataOut> out, const MediaID& target, int32_t failCode);
  // Message 3: only a file:// URI whose path is plain is taken
  // (DataOutFile::Create); format -1 picks the container from the name.
  int32_t HandleStartRecord(const std::string& uri, int32_t format, const MediaID& target);
  int32_t HandleStopRecord(int64_t renderHandle, int32_t dataId);
  int32_t HandleSetFakeSlice(bool enable, int32_t dataId);

  // ---- wiring ----

  // Wires and starts the data out of target: a remux of the program's
  // packets, the raw frames of a raw-video program, or a transcode through
  // an encode stage (and a scaling chain for a target size).
  bool SetupProgramDataOut(MediaInstance* instance, MediaProgram* program, DataOutProgram* target);
  // Wires the talk data out of {kTalkDataId, program's id}: captured audio
  // through an encoder to the data out, in the program's audio format.
  // Nothing without a data out there.
  void SetupTalkEncode(MediaProgram* program);

  // ---- feeding ----

  // A packet the decode stage took: a copy for every data out that remuxes.
  void FeedDataOuts(int32_t dataId, int32_t isAudio, const vutil::container::ESBufferFrame& packet);
  // A raw-frame file recording of the key gets a reference to the source's
  // picture; a full queue drops it.
  void FeedRawRecording(const ProgramKey& key, const Frame& frame);

  // ---- the program's cache ----

  // Before a data out program's queues go: the program's cache must stop
  // writing into them.
  void DisconnectCache(const ProgramKey& key);
  // At the end of the stream: the cache hands the recording what it still
  // holds for it.
  void OutputCacheRest(const ProgramKey& key);

 private:
  int32_t SetupDataOutForAll(std::shared_ptr<DataOut> out, const MediaID& target);

  Host& host_;
  EngineTranscode& transcode_;
  EngineStatusListener* listener_;
  DataOut::StatusListener& dataOutEvents_;
  DataOutPrograms& dataOutPrograms_;
  const void* logId_;
};

}  // namespace vmedia::player
