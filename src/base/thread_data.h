// Per-instance thread record, jump targets and the thread key.
//
// The runtime raises an error by jumping to the thread's current jump target. A jump target is a
// small object owned by the scope that installs it; "jumping" throws an Unwind that names the
// target, and only the owning scope catches it (every other scope lets it pass). No longjmp:
// destructors of the frames in between run.
#pragma once

#include <pthread.h>

#include <memory>

// Marks a symbol of the unit's export table (the build hides everything else).
#define KRC_EXPORT __attribute__((visibility("default")))

struct RuntimeData;
struct FmuInstance;

// The per-instance memory pool (base/alloc.h); released with its ThreadData.
struct MemoryPool;
struct MemoryPoolDeleter {
  void operator()(MemoryPool* pool) const;
};

struct JumpTarget {
  int unused = 0;  // identity only: a target is compared by address
};

struct Unwind {
  JumpTarget* target;
};

[[noreturn]] inline void jumpTo(JumpTarget* target) { throw Unwind{target}; }

// Error stages: they select the jump target of an assertion or a throw.
enum ErrorStage {
  ERROR_UNKNOWN = 0,
  ERROR_SIMULATION = 1,
  ERROR_INTEGRATOR = 2,
  ERROR_NONLINEARSOLVER = 3,
  ERROR_EVENTSEARCH = 4,
  ERROR_EVENTHANDLING = 5,
  ERROR_OPTIMIZE = 6,
};

// Capacity of ThreadData::lastError (the formatted text of a raised error is cut to it).
inline constexpr int kLastErrorCapacity = 2048;

struct ThreadData {
  JumpTarget* globalJumpBuffer = nullptr;
  RuntimeData* runtimeData = nullptr;
  FmuInstance* fmuInstance = nullptr;
  JumpTarget* mrv_jumper = nullptr;
  JumpTarget* simulationJumpBuffer = nullptr;
  int errorStage = ERROR_UNKNOWN;
  // Resource table: (package name, directory) pairs for "vexil://" URIs, a boxed array handle.
  void* localRoots = nullptr;
  const void* resourceMapping = nullptr;
  // The instance's own memory pool (see base/alloc.h); null until first used, released with
  // the record (or earlier by releaseMemoryPool).
  std::unique_ptr<MemoryPool, MemoryPoolDeleter> memoryPool;
  // Text of the last error raised through the throw functions (base/log.h) on this record,
  // empty until then; written only on the error path, so the FMI layer can report why a call
  // failed.
  char lastError[kLastErrorCapacity] = {};
};

extern "C" {
// Process-wide thread key under which the running instance's ThreadData is bound. It is created
// once (guarded by mrv_init_once), on first use, and deleted when the library is unloaded.
KRC_EXPORT extern pthread_key_t mrv_thread_data_key;
KRC_EXPORT extern pthread_once_t mrv_init_once;
KRC_EXPORT void mrv_init_nogc(void);  // creates the thread key (once); no destructor
KRC_EXPORT void mrv_init(void);       // not available in this runtime: ends the process
}

// Creates the thread key once per process, before its first use. False when the platform could
// not create it (then nothing can be bound and boundThreadData() is null).
bool ensureThreadKey();
// The ThreadData bound to the calling thread, or null.
ThreadData* boundThreadData();
// Binds threadData (may be null) to the calling thread; false when no key is available.
bool bindThreadData(ThreadData* threadData);
// Clears the calling thread's binding when it is threadData (a freed record leaves none behind).
void unbindThreadData(ThreadData* threadData);

// Binds a ThreadData to the calling thread for the lifetime of the scope and restores the
// caller's binding on every way out.
class ScopedThreadBinding {
 public:
  explicit ScopedThreadBinding(ThreadData* threadData) : saved_(boundThreadData()) { bindThreadData(threadData); }
  ~ScopedThreadBinding() { bindThreadData(saved_); }
  ScopedThreadBinding(const ScopedThreadBinding&) = delete;
  ScopedThreadBinding& operator=(const ScopedThreadBinding&) = delete;

 private:
  ThreadData* saved_;
};

// Installs a jump target in a ThreadData slot for the lifetime of the scope and restores the
// previous value on every way out.
class ScopedJumpSlot {
 public:
  ScopedJumpSlot(JumpTarget*& slot, JumpTarget* target) : slot_(slot), saved_(slot) { slot_ = target; }
  ~ScopedJumpSlot() { slot_ = saved_; }
  ScopedJumpSlot(const ScopedJumpSlot&) = delete;
  ScopedJumpSlot& operator=(const ScopedJumpSlot&) = delete;

 private:
  JumpTarget*& slot_;
  JumpTarget* saved_;
};

// Runs body with `target` as the owning scope: returns true when body finished normally, false
// when an Unwind aimed at `target` ended it. Unwinds aimed elsewhere pass through.
template <class Body>
bool catchJump(JumpTarget& target, Body&& body) {
  try {
    body();
    return true;
  } catch (const Unwind& unwind) {
    if (unwind.target != &target) throw;
    return false;
  }
}
