// The state archive's byte coding and the envelope of serialized states.
#include "runtime/state_archive.h"

#include <algorithm>
#include <array>
#include <cstring>

StateArchive StateArchive::writer(std::vector<unsigned char>& bytes) {
  // The whole capacity is used as room to write into; complete() cuts it to what was written.
  bytes.resize(bytes.capacity());
  return StateArchive(Mode::Write, &bytes, nullptr, 0);
}

StateArchive StateArchive::reader(const unsigned char* bytes, size_t size) {
  return StateArchive(Mode::Read, nullptr, bytes, size);
}

StateArchive StateArchive::checker(const unsigned char* bytes, size_t size) {
  return StateArchive(Mode::Check, nullptr, bytes, size);
}

void StateArchive::grow(size_t bytes) {
  out_->resize(std::max({out_->capacity(), 2 * out_->size(), position_ + bytes, size_t{4096}}));
}

void StateArchive::truncated() {
  fail("the state", "ends after " + std::to_string(size_) + " bytes, in the middle of a field");
}

void StateArchive::skip(size_t bytes) {
  if (failed_) return;
  if (size_ - position_ < bytes) return fail("the state", "ends after " + std::to_string(size_) + " bytes");
  position_ += bytes;
}

void StateArchive::size(uint64_t expected, const char* what) {
  uint64_t n = expected;
  transfer(n, true);
  if (!failed_ && mode_ != Mode::Write && n != expected)
    fail(what, "is " + std::to_string(n) + " in the state and " + std::to_string(expected) + " in this instance");
}

int StateArchive::bounded(int& value, int low, int high, const char* what) {
  int32_t number = value;
  transfer(number, true);
  if (failed_) return 0;
  if (mode_ == Mode::Write) return number;
  if (number < low || number > high) {
    fail(what, "has the value " + std::to_string(number) + ", not one of " + std::to_string(low) + " to " +
                   std::to_string(high));
    return 0;
  }
  if (mode_ == Mode::Read) value = number;
  return number;
}

void StateArchive::fail(const char* what, const std::string& problem) {
  if (failed_) return;
  failed_ = true;
  error_ = std::string(what) + " " + problem;
}

bool StateArchive::complete() {
  if (mode_ == Mode::Write) out_->resize(position_);
  if (!failed_ && mode_ != Mode::Write && position_ != size_)
    fail("the state", "has " + std::to_string(size_ - position_) + " bytes more than its fields take");
  return !failed_;
}

namespace state_envelope {
namespace {

constexpr unsigned char kMagic[8] = {'Z', 'R', 'N', 'V', 'S', 'T', 'A', 'T'};
// magic, version (4), GUID length (4), GUID, payload length (8), payload, CRC (4)
constexpr size_t kFixedBytes = sizeof kMagic + 4 + 4 + 8 + 4;

// Tables of the CRC by eight bytes at a time: table[k][b] is the CRC of byte b followed by k zero
// bytes.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr CrcTables makeCrcTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (size_t k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xffu];
  return t;
}
constexpr CrcTables kCrcTables = makeCrcTables();

void putLittleEndian(unsigned char*& p, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) *p++ = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t getLittleEndian(const unsigned char* p, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
  return value;
}

}  // namespace

uint32_t crc32(const unsigned char* bytes, size_t size) {
  const CrcTables& t = kCrcTables;
  uint32_t c = 0xffffffffu;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const unsigned char* p = bytes + i;
    const uint32_t low = c ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    c = t[7][low & 0xffu] ^ t[6][(low >> 8) & 0xffu] ^ t[5][(low >> 16) & 0xffu] ^ t[4][low >> 24] ^ t[3][p[4]] ^
        t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; i < size; ++i) c = t[0][(c ^ bytes[i]) & 0xffu] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

size_t serializedSize(const char* guid, size_t payloadSize) { return kFixedBytes + std::strlen(guid) + payloadSize; }

bool write(const char* guid, const std::vector<unsigned char>& payload, unsigned char* out, size_t size) {
  const size_t guidLength = std::strlen(guid);
  const size_t total = serializedSize(guid, payload.size());
  if (size < total) return false;
  unsigned char* p = out;
  std::memcpy(p, kMagic, sizeof kMagic);
  p += sizeof kMagic;
  putLittleEndian(p, kFormatVersion, 4);
  putLittleEndian(p, guidLength, 4);
  std::memcpy(p, guid, guidLength);
  p += guidLength;
  putLittleEndian(p, payload.size(), 8);
  if (!payload.empty()) std::memcpy(p, payload.data(), payload.size());
  p += payload.size();
  putLittleEndian(p, crc32(out, static_cast<size_t>(p - out)), 4);
  return true;
}

bool open(const char* guid, const unsigned char* bytes, size_t size, const unsigned char*& payload,
          size_t& payloadSize, std::string& error) {
  const size_t headBytes = sizeof kMagic + 4 + 4;
  if (size < sizeof kMagic || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
    error = "the bytes are not a serialized FMU state of this unit (no state header)";
    return false;
  }
  if (size < headBytes) {
    error = "the state is truncated: " + std::to_string(size) + " bytes end inside its header";
    return false;
  }
  const uint64_t version = getLittleEndian(bytes + sizeof kMagic, 4);
  if (version != kFormatVersion) {
    error = "the state has format version " + std::to_string(version) + "; this unit reads version " +
            std::to_string(kFormatVersion);
    return false;
  }
  const uint64_t guidLength = getLittleEndian(bytes + sizeof kMagic + 4, 4);
  if (guidLength > size || size - headBytes < guidLength + 8) {
    error = "the state is truncated: " + std::to_string(size) + " bytes end inside its header";
    return false;
  }
  const unsigned char* guidBytes = bytes + headBytes;
  const uint64_t announced = getLittleEndian(guidBytes + guidLength, 8);
  const size_t fixed = kFixedBytes + static_cast<size_t>(guidLength);
  if (announced > size || size - fixed != announced) {
    const bool truncated = announced > size || size - fixed < announced;
    error = std::string(truncated ? "the state is truncated" : "the state has a wrong size") + ": " +
            std::to_string(size) + " bytes, its header announces " +
            (announced > size ? "a payload of " + std::to_string(announced) + " bytes"
                              : std::to_string(fixed + announced) + " bytes");
    return false;
  }
  const uint32_t stored = static_cast<uint32_t>(getLittleEndian(bytes + size - 4, 4));
  if (crc32(bytes, size - 4) != stored) {
    error = "the state's checksum does not match its bytes (they were changed or damaged)";
    return false;
  }
  const size_t expectedGuidLength = std::strlen(guid);
  if (guidLength != expectedGuidLength || std::memcmp(guidBytes, guid, expectedGuidLength) != 0) {
    const size_t shown = std::min<size_t>(static_cast<size_t>(guidLength), 64);
    error = "the state belongs to another unit (GUID " + std::string(reinterpret_cast<const char*>(guidBytes), shown) +
            "; this unit is " + guid + ")";
    return false;
  }
  payload = guidBytes + guidLength + 8;
  payloadSize = static_cast<size_t>(announced);
  return true;
}

}  // namespace state_envelope
