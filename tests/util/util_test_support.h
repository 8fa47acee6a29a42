// Fixture for the support-service tests: a ThreadData bound to the test thread with a jump target,
// and recorders for the messages that errors and warnings write.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/thread_data.h"

namespace util_test {

struct Recorded {
  std::vector<std::string> messages;  // runtime messages (print and throw functions)
  std::vector<std::string> asserts;   // krc_assert texts
  std::vector<std::string> warnings;  // krc_assert_warning texts
};

inline Recorded& recorded() {
  static Recorded r;
  return r;
}

inline std::string vformat(const char* format, va_list args) {
  char text[4096];
  std::vsnprintf(text, sizeof text, format, args);
  return text;
}

inline void recordMessage(int, int, int, char* text, int, const int*) { recorded().messages.emplace_back(text); }

inline void recordAssert(ThreadData* threadData, FILE_INFO, const char* format, ...) {
  va_list args;
  va_start(args, format);
  recorded().asserts.push_back(vformat(format, args));
  va_end(args);
  jumpTo(getBestJumpBuffer(threadData != nullptr ? threadData : boundThreadData()));
}

inline void recordWarning(FILE_INFO, const char* format, ...) {
  va_list args;
  va_start(args, format);
  recorded().warnings.push_back(vformat(format, args));
  va_end(args);
}

// Binds a fresh ThreadData with a jump target and swaps in the recorders; restores all on exit.
class UtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recorded() = Recorded{};
    savedMessage_ = messageFunction;
    savedAssert_ = krc_assert;
    savedWarning_ = krc_assert_warning;
    messageFunction = recordMessage;
    krc_assert = recordAssert;
    krc_assert_warning = recordWarning;
    threadData_.globalJumpBuffer = &target_;
    savedBinding_ = boundThreadData();
    bindThreadData(&threadData_);
  }
  void TearDown() override {
    bindThreadData(savedBinding_);
    messageFunction = savedMessage_;
    krc_assert = savedAssert_;
    krc_assert_warning = savedWarning_;
  }

  // Runs body and returns true when it raised an error (unwound to the fixture's target).
  bool raises(const std::function<void()>& body) { return !catchJump(target_, body); }
  // The text of the last runtime message or assertion, "" when none.
  static std::string lastMessage() {
    const auto& m = recorded().messages;
    return m.empty() ? std::string() : m.back();
  }
  static std::string lastAssert() {
    const auto& a = recorded().asserts;
    return a.empty() ? std::string() : a.back();
  }
  static const std::vector<std::string>& warnings() { return recorded().warnings; }

  ThreadData threadData_;
  JumpTarget target_;

 private:
  ThreadData* savedBinding_ = nullptr;
  decltype(messageFunction) savedMessage_ = nullptr;
  decltype(krc_assert) savedAssert_ = nullptr;
  decltype(krc_assert_warning) savedWarning_ = nullptr;
};

}  // namespace util_test
