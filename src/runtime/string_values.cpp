// String values made from start texts. The empty and one-character texts share util's literals;
// longer texts get storage owned by the runtime record, so they live exactly as long as the
// instance's runtime arrays (pool blocks may be dropped by the collect step; these may not).
#include "runtime/string_values.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "base/alloc.h"
#include "util/strings.h"

krc_string runtimeStringFromText(RuntimeData* owner, const char* text) {
  if (text == nullptr || text[0] == '\0') return mrv_emptystring;
  const size_t length = std::strlen(text);
  if (length == 1) return mrv_strings_len1[static_cast<unsigned char>(text[0])];
  const size_t bytes = mrv_string_block_size(length);
  void* block = nullptr;
  if (owner != nullptr) {
    try {
      owner->ownedStrings.push_back(std::make_unique<uint64_t[]>(bytes / 8));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    block = owner->ownedStrings.back().get();
  } else {
    block = krc_alloc_interface.malloc_string(bytes);
    if (block == nullptr) return nullptr;
  }
  std::memset(block, 0, bytes);
  const uint64_t header = mrv_string_header(length);
  std::memcpy(block, &header, sizeof header);
  std::memcpy(static_cast<char*>(block) + 8, text, length);
  return static_cast<char*>(block) + 3;
}

const char* runtimeStringText(krc_string value) {
  if (value == nullptr) return "";
  return mrv_string_data(value);
}
