// The state of an instance as bytes: one pass over its fields that writes them, reads them back
// or only checks bytes, and the envelope that frames such a payload for storage and transport.
//
// Fields go in a fixed byte order (little-endian; doubles bit for bit), so bytes written by one
// process read the same in another. A description of the state lists every field once, calling
// archive.field(...) for it; the same description serves all three modes, so a field added to it
// is saved, restored, serialized and checked alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

class StateArchive {
 public:
  enum class Mode {
    Write,  // appends every field to the bytes
    Read,   // overwrites every field from the bytes
    Check,  // reads the bytes and compares the layout, changing no field
  };

  // A writer that replaces the contents of `bytes`, final once complete() has run (its capacity
  // is kept: writing a state of the same size again allocates nothing).
  static StateArchive writer(std::vector<unsigned char>& bytes);
  static StateArchive reader(const unsigned char* bytes, size_t size);
  static StateArchive checker(const unsigned char* bytes, size_t size);

  Mode mode() const { return mode_; }
  bool writing() const { return mode_ == Mode::Write; }
  bool reading() const { return mode_ == Mode::Read; }

  // One scalar field: bool, the integer types and double.
  template <class T>
  void field(T& value) {
    transfer(value, mode_ == Mode::Read);
  }
  // An enumerated field written as an int and restored only when it is in [low, high].
  template <class E>
  void enumerated(E& value, int low, int high, const char* what) {
    int number = static_cast<int>(value);
    bounded(number, low, high, what);
    if (mode_ == Mode::Read && !failed_) value = static_cast<E>(number);
  }
  // n consecutive values.
  template <class T>
  void fields(T* values, size_t n) {
    for (size_t i = 0; i < n && !failed_; ++i) field(values[i]);
  }
  // An array whose length the instance fixes: the length is part of the bytes and must match.
  template <class T>
  void fields(std::vector<T>& values, const char* what) {
    size(values.size(), what);
    fields(values.data(), values.size());
  }
  // An array whose length belongs to the state (it is resized on reading, to at most `limit`).
  template <class T>
  void resizable(std::vector<T>& values, size_t limit, const char* what) {
    static_assert(std::is_arithmetic_v<T>);
    uint64_t n = values.size();
    transfer(n, true);
    if (failed_) return;
    if (mode_ != Mode::Write && n > limit) return fail(what, "has " + std::to_string(n) + " entries, more than " +
                                                                std::to_string(limit));
    if (mode_ == Mode::Read) values.resize(static_cast<size_t>(n));
    if (mode_ == Mode::Check) return skip(static_cast<size_t>(n) * sizeof(T));
    fields(values.data(), values.size());
  }
  // A number the instance fixes (a count of the model); the bytes must hold the same.
  void size(uint64_t expected, const char* what);
  // An int that must lie in [low, high] (read and check refuse anything else). Returns the value
  // the bytes hold (the field's own when writing, 0 after a failure), so that what follows it
  // can depend on it in every mode.
  int bounded(int& value, int low, int high, const char* what);

  // Marks the bytes as unusable; the first reason is kept.
  void fail(const char* what, const std::string& problem);
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  // True when reading or checking consumed the bytes exactly and nothing failed.
  bool complete();

 private:
  StateArchive(Mode mode, std::vector<unsigned char>* out, const unsigned char* in, size_t size)
      : mode_(mode), out_(out), in_(in), size_(size) {}

  // Writes `value`, or reads the next field into it when `store` is set (else only consumes it).
  template <class T>
  void transfer(T& value, bool store) {
    static_assert(std::is_arithmetic_v<T>);
    if (failed_) return;
    if (mode_ == Mode::Write) {
      put<sizeof(T)>(encode(value));
    } else {
      uint64_t bits = 0;
      if (!get<sizeof(T)>(bits)) return;
      if (store) value = decode<T>(bits);
    }
  }
  template <class T>
  static uint64_t encode(T value) {
    if constexpr (std::is_same_v<T, double>) {
      return __builtin_bit_cast(uint64_t, value);
    } else if constexpr (std::is_same_v<T, float>) {
      return __builtin_bit_cast(uint32_t, value);
    } else if constexpr (std::is_same_v<T, bool>) {
      return value ? 1u : 0u;
    } else {
      return static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
    }
  }
  template <class T>
  static T decode(uint64_t bits) {
    if constexpr (std::is_same_v<T, double>) {
      return __builtin_bit_cast(double, bits);
    } else if constexpr (std::is_same_v<T, float>) {
      return __builtin_bit_cast(float, static_cast<uint32_t>(bits));
    } else if constexpr (std::is_same_v<T, bool>) {
      return bits != 0;
    } else {
      return static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
    }
  }
  // The writer keeps the bytes' vector at least as long as what it wrote (growing it geometrically)
  // and cuts it to the written length in complete().
  template <size_t N>
  void put(uint64_t bits) {
    if (out_->size() - position_ < N) grow(N);
    unsigned char* p = out_->data() + position_;
    for (size_t i = 0; i < N; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
    position_ += N;
  }
  template <size_t N>
  bool get(uint64_t& bits) {
    if (size_ - position_ < N) {
      truncated();
      return false;
    }
    const unsigned char* p = in_ + position_;
    bits = 0;
    for (size_t i = 0; i < N; ++i) bits |= static_cast<uint64_t>(p[i]) << (8 * i);
    position_ += N;
    return true;
  }
  void grow(size_t bytes);
  void truncated();
  void skip(size_t bytes);

  Mode mode_;
  std::vector<unsigned char>* out_;
  const unsigned char* in_;
  size_t size_;
  size_t position_ = 0;
  bool failed_ = false;
  std::string error_;
};

// The serialized form of a state: magic, format version, the unit's GUID, the payload's length,
// the payload, and a CRC-32 of everything before it; integers little-endian.
namespace state_envelope {

inline constexpr uint32_t kFormatVersion = 1;

// Bytes the envelope of a payload of `payloadSize` bytes takes for the unit `guid`.
size_t serializedSize(const char* guid, size_t payloadSize);
// Writes the envelope into out[0 .. serializedSize). False when `size` is too small.
bool write(const char* guid, const std::vector<unsigned char>& payload, unsigned char* out, size_t size);
// Finds the payload in serialized bytes of the unit `guid`; on failure `error` names what is wrong
// (not a state of this unit, another format version, another unit, a wrong size, truncated
// bytes, a bad checksum).
bool open(const char* guid, const unsigned char* bytes, size_t size, const unsigned char*& payload,
          size_t& payloadSize, std::string& error);

// The CRC-32 (IEEE 802.3, reflected, initial and final value 0xffffffff) of the bytes.
uint32_t crc32(const unsigned char* bytes, size_t size);

}  // namespace state_envelope
