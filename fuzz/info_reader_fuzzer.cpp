// Fuzz target of the model info file reader. The first byte of the input chooses the table sizes
// and the profiling switches the scanner works with; the rest is the file text, scanned in a
// buffer of exactly its size (no terminator), so any read past the end shows under AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "util/model_info_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t shape = data[0];
  const size_t textSize = size - 1;
  auto text = std::make_unique_for_overwrite<char[]>(textSize > 0 ? textSize : 1);
  if (textSize > 0) std::memcpy(text.get(), data + 1, textSize);

  fuzz::guarded([&] {
    ModelInfo info;
    info.fileName = "fuzz_info.json";
    info.nEquations = shape & 0x07;         // 0 to 7 equation objects
    info.nFunctions = (shape >> 3) & 0x03;  // 0 to 3 function names
    measure_time_flag = (shape >> 5) & 0x03;
    modelInfoParse(&info, text.get(), textSize);
    // Read the tables back: every pointer must lead to a terminated text.
    for (int i = 0; i <= info.nEquations; ++i) {
      const EquationInfo e = modelInfoGetEquation(&info, i);
      for (int d = 0; d < e.defineCount; ++d) (void)std::strlen(e.defines[d]);
    }
    for (int j = 0; j < info.nFunctions; ++j) (void)std::strlen(modelInfoGetFunction(&info, j).name);
    if (info.nProfileBlocks > 0) (void)modelInfoGetEquationIndexByProfileBlock(&info, info.nProfileBlocks - 1);
  });
  measure_time_flag = 0;
  return 0;
}
