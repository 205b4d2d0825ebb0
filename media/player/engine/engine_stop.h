// EngineStop: the ends of an instance. The drain (each stage told that no
// more input comes, in stage order, each only after the one before has
// finished), the flush before a jump, the immediate stop, and the stop
// steps the drain and the immediate stop share. Every step records what
// has finished in the stage flags of the instance, its programs and its
// data out programs, and skips it when called again, so the stage events
// may rerun any of them without stopping a stage twice.
//
// Threads: everything runs on the engine's stepping thread.
//
// Ownership: created and held by the Engine; the host, the tables, the
// snapshot and recording collaborators and the listener are the engine's
// and outlive this object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

#include "media/player/engine/engine_record.h"
#include "media/player/engine/engine_snapshot.h"
#include "media/player/engine/engine_status_listener.h"
#include "media/player/engine/media_instance.h"
#include "media/player/process_context.h"

namespace vmedia::player {

class EngineStop {
 public:
  // What the stop needs of the engine beyond its tables.
  class Host {
   public:
    virtual MediaInstance* FindInstance(int32_t dataId) = 0;
    virtual DataOutProgram* FindDataOutProgram(const ProgramKey& key) = 0;
    virtual ProcessContext* FindProcessContext(const ProgramKey& key) = 0;
    // The decode stage's answers: -2 when it reports its end later.
    virtual int32_t DecoderDrain(MediaProgram* program) = 0;
    virtual int32_t DecoderFlush(MediaProgram* program) = 0;
    virtual int32_t DecoderStop(MediaProgram* program) = 0;
    virtual void ReportProgramFinished(int32_t status, int32_t error, int32_t dataId) = 0;

   protected:
    ~Host() = default;
  };
  struct Tables {
    const std::map<int32_t, std::unique_ptr<MediaInstance>>& instances;
    const std::unordered_map<ProgramKey, std::unique_ptr<DataOutProgram>, ProgramKeyHash>& dataOutPrograms;
    const std::unordered_map<ProgramKey, std::shared_ptr<ProcessContext>, ProgramKeyHash>& processContexts;
  };
  // Where a drain starts.
  enum class DrainFrom { kDecode, kProcess, kRender, kEncode, kDataOut };

  // logId names the engine in log lines.
  EngineStop(Host& host, Tables tables, EngineSnapshot& snapshot, EngineRecord& record, EngineStatusListener* listener,
             const void* logId);
  EngineStop(const EngineStop&) = delete;
  EngineStop& operator=(const EngineStop&) = delete;

  // ---- the drain ----

  // The drain steps from the one named, each only after the one before
  // finished; the tasks of every instance of dataId settle after the last.
  void RunDrainChain(DrainFrom from, int32_t dataId, int32_t programId);
  // Each drain tells its stage that no more input comes and answers whether
  // the stage has finished for {dataId, programId}.
  bool DrainDecode(int32_t dataId, int32_t programId);
  bool DrainProcess(int32_t dataId, int32_t programId);
  bool DrainRender(int32_t dataId, int32_t programId);
  bool DrainEncode(int32_t dataId, int32_t programId);
  bool DrainDataOut(int32_t dataId, int32_t programId);
  void FinishTasksOf(int32_t dataId);

  // ---- the flush ----

  void FlushInstance(MediaInstance* instance);
  // Once every stage has flushed: the renders play again and the source
  // resumes.
  void EndFlushIfDone(MediaInstance* instance);

  // ---- the immediate stop, and the stop steps it shares with the drain ----

  void AbortInstance(MediaInstance* instance);
  void StopDataSource(MediaInstance* instance);
  void StopDecodersAndRenders(MediaInstance* instance);
  void StopEncodersAndDataOuts(MediaInstance* instance);

  // ---- the stage flags ----

  void ResetStageFlags(MediaInstance* instance);
  void CheckDecodeRenderFinished(MediaInstance* instance);
  void CheckProcessReady(MediaInstance* instance);
  void CheckEncodeDataOutFinished(MediaInstance* instance);

 private:
  // Whether a data out or processing key serves {dataId, programId}.
  static bool KeyMatches(const ProgramKey& key, int32_t dataId, int32_t programId);
  // Whether a program other than {dataId, programId}, of any instance,
  // has not finished decoding.
  bool OtherProgramDecoding(int32_t dataId, int32_t programId) const;

  Host& host_;
  Tables tables_;
  EngineSnapshot& snapshot_;
  EngineRecord& record_;
  EngineStatusListener* listener_;
  const void* logId_;
};

}  // namespace vmedia::player
