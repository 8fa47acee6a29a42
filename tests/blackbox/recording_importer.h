// The importer side of the tests: a logger that records every message it receives and an
// allocator that counts (and can refuse) what the unit takes, the way importers watch a unit.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "fmi2/fmi2_abi.h"

namespace testing_importer {

struct LogRecord {
  std::string instance;
  fmi2Status status;
  std::string category;
  std::string message;
};

// Receives the logger calls of one instance; the component environment points at it.
class Recorder {
 public:
  std::vector<LogRecord> records;

  void clear() { records.clear(); }
  // Records whose message equals `message` exactly.
  size_t count(const std::string& message) const {
    size_t n = 0;
    for (const auto& r : records) n += r.message == message;
    return n;
  }
  const LogRecord* find(const std::string& message) const {
    for (const auto& r : records)
      if (r.message == message) return &r;
    return nullptr;
  }
  bool contains(const std::string& part) const {
    for (const auto& r : records)
      if (r.message.find(part) != std::string::npos) return true;
    return false;
  }
  std::string dump() const {
    std::string out;
    for (const auto& r : records) out += "[" + std::to_string(r.status) + " " + r.category + "] " + r.message + "\n";
    return out;
  }
};

inline void recordingLogger(fmi2ComponentEnvironment environment, fmi2String instanceName, fmi2Status status,
                            fmi2String category, fmi2String message, ...) {
  va_list args;
  va_start(args, message);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, message, measure);
  va_end(measure);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, message, args);
  va_end(args);
  if (environment == nullptr) return;
  static_cast<Recorder*>(environment)->records.push_back(
      {instanceName != nullptr ? instanceName : "<null>", status, category != nullptr ? category : "<null>", text});
}

// Process-wide allocation counter: every block handed out must come back exactly once.
class CountingAllocator {
 public:
  static CountingAllocator& get() {
    static CountingAllocator instance;
    return instance;
  }
  static void* allocate(size_t nobj, size_t size) { return get().take(nobj, size); }
  static void release(void* block) { get().give(block); }

  size_t outstanding() {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.size();
  }
  size_t allocations() const { return allocations_.load(); }
  size_t foreignFrees() const { return foreignFrees_.load(); }
  // Refuses the allocation with this number (counted from now, from 1); 0 refuses none.
  void failAllocation(size_t number) {
    failAt_ = number == 0 ? 0 : allocations_.load() + number;
  }

 private:
  void* take(size_t nobj, size_t size) {
    const size_t number = ++allocations_;
    if (failAt_ != 0 && number == failAt_) return nullptr;
    void* block = std::calloc(nobj == 0 ? 1 : nobj, size == 0 ? 1 : size);
    std::lock_guard<std::mutex> lock(mutex_);
    live_.insert(block);
    return block;
  }
  void give(void* block) {
    if (block == nullptr) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (live_.erase(block) == 0) {
        ++foreignFrees_;
        return;
      }
    }
    std::free(block);
  }
  std::mutex mutex_;
  std::unordered_set<void*> live_;
  std::atomic<size_t> allocations_{0};
  std::atomic<size_t> foreignFrees_{0};
  std::atomic<size_t> failAt_{0};
};

inline fmi2CallbackFunctions callbacksFor(Recorder* recorder) {
  return fmi2CallbackFunctions{recordingLogger, CountingAllocator::allocate, CountingAllocator::release, nullptr,
                               recorder};
}

}  // namespace testing_importer
