// Shared set-up of the fuzz targets: a ThreadData bound to the fuzzing thread with a jump target,
// and silent message output (every malformed input writes an error message).
#pragma once

#include "base/log.h"
#include "base/thread_data.h"

namespace fuzz {

inline void silent(int, int, int, char*, int, const int*) {}
inline void silentWarning(FILE_INFO, const char*, ...) {}

// Runs body with errors unwinding to a local target; returns false when one did.
template <class Body>
bool guarded(Body&& body) {
  static bool ready = [] {
    messageFunction = silent;
    krc_assert_warning = silentWarning;
    return true;
  }();
  (void)ready;
  ThreadData threadData;  // fresh per input: its memory pool goes with it
  JumpTarget target;
  threadData.globalJumpBuffer = &target;
  ScopedThreadBinding binding(&threadData);
  return catchJump(target, body);
}

}  // namespace fuzz
