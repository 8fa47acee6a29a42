// A hand-built Zarnivo instance for the equation tests: the runtime record set up as instantiation
// does (set-up, arrays, table, start values), the parameters bound, the Jacobians of the two torn
// systems set up; plus recorders for runtime messages and assertion hooks.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "model/equation_blocks.h"
#include "model/model_functions.h"
#include "model/zarnivo_model.h"
#include "runtime/data_struc.h"
#include "base/log.h"
#include "solvers/nonlinear_solver.h"

namespace zarnivo_test {

struct ModelInstance {
  ModelData modelData;
  SimulationInfo simulationInfo;
  RuntimeData data;
  ThreadData threadData;
  JumpTarget errorTarget;

  ModelInstance() {
    data.modelData = &modelData;
    data.simulationInfo = &simulationInfo;
    threadData.globalJumpBuffer = &errorTarget;
    Zarnivo_setupDataStruc(&data, &threadData);
    initializeDataStruc(&data, &threadData);
    Zarnivo_read_input_fmu(&modelData, &simulationInfo);
    setAllParamsToStart(&data);
    setAllVarsToStart(&data);
    Zarnivo_updateBoundParameters(&data, &threadData);
    initializeNonlinearSystems(&data, &threadData);
    simulationInfo.tolZC = 1e-16;
  }
  ModelInstance(const ModelInstance&) = delete;
  ModelInstance& operator=(const ModelInstance&) = delete;
  ~ModelInstance() {
    freeNonlinearSystems(&data, &threadData);
    deInitializeDataStruc(&data);
  }

  RuntimeData* d() { return &data; }
  ThreadData* td() { return &threadData; }
  double& time() { return data.timePoints[0]->timeValue; }

  // Runs body; returns true when it raised an error (an unwind to this instance's error target).
  template <class Body>
  bool raises(Body&& body) {
    return !catchJump(errorTarget, std::forward<Body>(body));
  }
};

// One message as the runtime handed it to messageFunction.
struct Message {
  int type;
  int stream;
  std::string text;
  std::vector<int> equationIndexes;
};

// Records every message instead of printing it, for the lifetime of the object.
class MessageRecorder {
 public:
  MessageRecorder() : saved_(messageFunction) {
    current() = this;
    messageFunction = &record;
  }
  ~MessageRecorder() {
    messageFunction = saved_;
    current() = nullptr;
  }
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  const std::vector<Message>& messages() const { return messages_; }
  // Text of the last message (empty when none).
  std::string last() const { return messages_.empty() ? std::string() : messages_.back().text; }

 private:
  static MessageRecorder*& current() {
    static MessageRecorder* recorder = nullptr;
    return recorder;
  }
  static void record(int type, int stream, int, char* text, int, const int* indexes) {
    Message m{type, stream, text, {}};
    if (indexes != nullptr) m.equationIndexes.assign(indexes + 1, indexes + 1 + indexes[0]);
    current()->messages_.push_back(std::move(m));
  }

  void (*saved_)(int, int, int, char*, int, const int*);
  std::vector<Message> messages_;
};

// One call of an assertion hook, its message formatted.
struct AssertCall {
  std::string hook;
  FILE_INFO info;
  std::vector<int> equationIndexes;
  std::string text;
};

// Replaces the four assertion hooks with recorders; the error hook unwinds to `target` like the
// real one.
class AssertRecorder {
 public:
  explicit AssertRecorder(ThreadData* threadData)
      : savedAssert_(krc_assert),
        savedAssertIdx_(krc_assert_withEquationIndexes),
        savedWarning_(krc_assert_warning),
        savedWarningIdx_(krc_assert_warning_withEquationIndexes) {
    calls().clear();
    (void)threadData;
    krc_assert = &onAssert;
    krc_assert_withEquationIndexes = &onAssertIdx;
    krc_assert_warning = &onWarning;
    krc_assert_warning_withEquationIndexes = &onWarningIdx;
  }
  ~AssertRecorder() {
    krc_assert = savedAssert_;
    krc_assert_withEquationIndexes = savedAssertIdx_;
    krc_assert_warning = savedWarning_;
    krc_assert_warning_withEquationIndexes = savedWarningIdx_;
  }
  AssertRecorder(const AssertRecorder&) = delete;
  AssertRecorder& operator=(const AssertRecorder&) = delete;

  static std::vector<AssertCall>& calls() {
    static std::vector<AssertCall> list;
    return list;
  }

 private:
  static std::string format(const char* fmt, va_list args) {
    char buffer[4096];
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    return buffer;
  }
  static std::vector<int> indexesOf(const int* indexes) {
    return indexes == nullptr ? std::vector<int>{} : std::vector<int>(indexes + 1, indexes + 1 + indexes[0]);
  }
  static void onAssert(ThreadData* threadData, FILE_INFO info, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    calls().push_back({"assert", info, {}, format(fmt, args)});
    va_end(args);
    jumpTo(threadData->globalJumpBuffer);
  }
  static void onAssertIdx(ThreadData* threadData, FILE_INFO info, const int* indexes, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    calls().push_back({"assert", info, indexesOf(indexes), format(fmt, args)});
    va_end(args);
    jumpTo(threadData->globalJumpBuffer);
  }
  static void onWarning(FILE_INFO info, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    calls().push_back({"warning", info, {}, format(fmt, args)});
    va_end(args);
  }
  static void onWarningIdx(FILE_INFO info, const int* indexes, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    calls().push_back({"warning", info, indexesOf(indexes), format(fmt, args)});
    va_end(args);
  }

  decltype(krc_assert) savedAssert_;
  decltype(krc_assert_withEquationIndexes) savedAssertIdx_;
  decltype(krc_assert_warning) savedWarning_;
  decltype(krc_assert_warning_withEquationIndexes) savedWarningIdx_;
};

}  // namespace zarnivo_test
