// Helpers for the runtime tests: a bound ThreadData with a jump target, a message recorder, a
// forked child with captured output, and a small runtime record built from chosen counts.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "runtime/data_struc.h"
#include "base/log.h"
#include "base/runtime_data.h"
#include "base/thread_data.h"

namespace rt_test {

// A ThreadData bound to the test thread, with one jump target in every slot.
struct BoundThread {
  JumpTarget target;
  ThreadData threadData;
  ThreadData* saved;
  BoundThread() : saved(boundThreadData()) {
    threadData.globalJumpBuffer = &target;
    threadData.mrv_jumper = &target;
    threadData.simulationJumpBuffer = &target;
    bindThreadData(&threadData);
  }
  ~BoundThread() { bindThreadData(saved); }
  // True when body unwound to this thread's target.
  template <class Body>
  bool unwinds(Body&& body) {
    return !catchJump(target, body);
  }
};

struct Message {
  int type;
  int stream;
  int indentNext;
  std::string text;
  const int* indexes;
};

// Records every message instead of printing it; switches the given streams on for its lifetime.
class MessageRecorder {
 public:
  explicit MessageRecorder(std::initializer_list<int> streams = {}) : savedFunction_(messageFunction) {
    for (int i = 0; i < SIM_LOG_MAX; ++i) savedStreams_[i] = useStream[i];
    for (int stream : streams) useStream[stream] = 1;
    active_ = this;
    messageFunction = record;
  }
  ~MessageRecorder() {
    messageFunction = savedFunction_;
    for (int i = 0; i < SIM_LOG_MAX; ++i) useStream[i] = savedStreams_[i];
    active_ = nullptr;
  }
  const std::vector<Message>& messages() const { return messages_; }
  bool contains(const std::string& text) const {
    for (const Message& m : messages_)
      if (m.text == text) return true;
    return false;
  }
  std::string last() const { return messages_.empty() ? std::string() : messages_.back().text; }
  void clear() { messages_.clear(); }

 private:
  static void record(int type, int stream, int indentNext, char* text, int, const int* indexes) {
    active_->messages_.push_back({type, stream, indentNext, text, indexes});
  }
  static inline MessageRecorder* active_ = nullptr;
  decltype(messageFunction) savedFunction_;
  int savedStreams_[SIM_LOG_MAX];
  std::vector<Message> messages_;
};

struct ChildRun {
  int exitCode = -1;       // -1 when the child did not exit normally
  int signal = 0;          // terminating signal, if any
  std::string out;         // standard output
  std::string err;         // standard error
};

inline std::string readAll(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Runs body in a forked child (process-wide state stays untouched here); its return value is the
// child's exit code, its standard output and error are captured.
inline ChildRun runInChild(const std::function<int()>& body) {
  char outName[] = "/tmp/rt_test_outXXXXXX";
  char errName[] = "/tmp/rt_test_errXXXXXX";
  const int outFd = mkstemp(outName);
  const int errFd = mkstemp(errName);
  unlink(outName);
  unlink(errName);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    int code = 99;
    try {
      code = body();
    } catch (...) {
      std::fputs("child: uncaught exception\n", stderr);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
  }
  ChildRun run;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = readAll(outFd);
  run.err = readAll(errFd);
  close(outFd);
  close(errFd);
  return run;
}

// Inside a child: report a failed condition on standard error and fail the child.
#define CHILD_REQUIRE(cond)                                                   \
  do {                                                                        \
    if (!(cond)) {                                                            \
      std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                               \
    }                                                                         \
  } while (0)

// Counts of a small model; everything else is zero.
struct Counts {
  long nStates = 0, nReal = 0, nDiscreteReal = 0, nInteger = 0, nBoolean = 0, nString = 0;
  long nParamReal = 0, nParamInteger = 0, nParamBoolean = 0, nParamString = 0;
  long nZeroCrossings = 0, nRelations = 0, nMathEvents = 0, nSamples = 0, nDelays = 0;
  long nNonLinear = 0, nLinear = 0, nMixed = 0, nStateSets = 0, nJacobians = 0;
};

// A runtime record with its ModelData, SimulationInfo and callback table, set up by
// initializeDataStruc and released by deInitializeDataStruc.
struct TestRuntime {
  ModelData modelData;
  SimulationInfo simulationInfo;
  ModelCallbacks callbacks{};
  RuntimeData data;

  explicit TestRuntime(const Counts& c, ModelCallbacks table = ModelCallbacks{}) : callbacks(table) {
    modelData.nStates = c.nStates;
    modelData.nVariablesReal = c.nReal;
    modelData.nDiscreteReal = c.nDiscreteReal;
    modelData.nVariablesInteger = c.nInteger;
    modelData.nVariablesBoolean = c.nBoolean;
    modelData.nVariablesString = c.nString;
    modelData.nParametersReal = c.nParamReal;
    modelData.nParametersInteger = c.nParamInteger;
    modelData.nParametersBoolean = c.nParamBoolean;
    modelData.nParametersString = c.nParamString;
    modelData.nZeroCrossings = c.nZeroCrossings;
    modelData.nRelations = c.nRelations;
    modelData.nMathEvents = c.nMathEvents;
    modelData.nSamples = c.nSamples;
    modelData.nDelayExpressions = c.nDelays;
    modelData.nNonLinearSystems = c.nNonLinear;
    modelData.nLinearSystems = c.nLinear;
    modelData.nMixedSystems = c.nMixed;
    modelData.nStateSets = c.nStateSets;
    modelData.nJacobians = c.nJacobians;
    data.modelData = &modelData;
    data.simulationInfo = &simulationInfo;
    data.callbacks = &callbacks;
  }
  ~TestRuntime() { deInitializeDataStruc(&data); }
  void init(ThreadData* threadData) { initializeDataStruc(&data, threadData); }
  TimePoint& now() { return *data.timePoints[0]; }
};

}  // namespace rt_test
