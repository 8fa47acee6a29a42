// The co-simulation settings scan.
#include <string_view>

#include "fmi/co_simulation.h"
#include "util/flags.h"

namespace {

constexpr int kMaxSettingsEntries = 1000;

// True when text starts with word in double quotes.
bool startsWithQuoted(std::string_view text, const char* word) {
  if (word == nullptr) return false;
  const std::string_view w(word);
  // The size check covers both quotes, keeping the last index in range: for a five-letter word,
  // text needs at least 7 characters and the closing quote sits at index 6.
  return text.size() >= w.size() + 2 && text[0] == '"' && text.substr(1, w.size()) == w && text[w.size() + 1] == '"';
}

}  // namespace

// Scans for quoted names instead of parsing the structure; size bounds the text, so it needs no
// terminator. An unrecognised value leaves its solver field unchanged.
void parseFlags(CoSimSolverData* solver, const char* text, size_t size) {
  if (solver == nullptr || text == nullptr) return;
  const std::string_view all(text, size);
  size_t pos = all.find('"');
  for (int entry = 0; entry < kMaxSettingsEntries && pos != std::string_view::npos; ++entry) {
    const std::string_view here = all.substr(pos);
    // Without a match the scan moves on one character, so an unknown string's closing quote is the
    // next candidate and uses up an entry too.
    size_t next = pos + 1;
    for (int flag = FMU_FLAG_SOLVER; flag < FMU_FLAG_MAX; ++flag) {
      if (!startsWithQuoted(here, FLAG_NAME[FMU_FLAG_MAP[flag]])) continue;
      size_t at = all.find(':', pos);
      if (at != std::string_view::npos) at = all.find('"', at);
      if (at == std::string_view::npos) return;
      if (flag == FMU_FLAG_SOLVER) {
        for (int k = S_EULER; k < S_MAX; ++k) {
          if (startsWithQuoted(all.substr(at), SOLVER_METHOD_NAME[k])) {
            solver->method = k;
            break;
          }
        }
      } else if (flag == FMU_FLAG_JACOBIAN) {
        for (int k = COLOREDNUMJAC; k < JAC_MAX; ++k) {
          if (startsWithQuoted(all.substr(at), JACOBIAN_METHOD[k])) {
            solver->jacobian = k;
            break;
          }
        }
      }
      // Resuming after the value's line keeps the value from being tried as a flag name.
      next = all.find('\n', at);
      if (next == std::string_view::npos) return;
      break;
    }
    pos = all.find('"', next);
  }
}
