// Fuzz target of the format translation and the format-driven conversions: the input is a format
// text, used for a Real and an Integer value. Widths and precisions of more than four digits are
// skipped: they ask, correctly, for texts of up to gigabytes, which only measures the allocator.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "util/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1000) return 0;
  for (size_t i = 0, run = 0; i < size; ++i) {
    run = (data[i] >= '0' && data[i] <= '9') ? run + 1 : 0;
    if (run > 4) return 0;
  }
  fuzz::guarded([&] {
    const krc_string format = mrv_mk_scon_len(reinterpret_cast<const char*>(data), size);
    const krc_string translated = vexil_string_format_to_c_string_format(format);
    if (mrv_string_data(translated)[0] != '%') __builtin_trap();
    const char last = mrv_string_data(translated)[mrv_string_length(translated) - 1];
    if (std::strchr("EGefg", last) != nullptr) (void)vexil_real_to_vexil_string_format(-1.25e-7, format);
    (void)vexil_integer_to_vexil_string_format(-1234567, format);
  });
  return 0;
}
