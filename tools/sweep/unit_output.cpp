/*
 * Puts a stream of its own in place of stdout so that text printed by a unit still reaches file
 * descriptor 1 while a copy stays with the thread that wrote it. capture() installs the stream,
 * and writeThrough() then handles each write and fills the thread's recent() buffer. forget()
 * empties that buffer when a case starts, and lastMessage() and withUnitReason() read it, so all
 * three must run on the thread that ran the case.
 */
#include "sweep/unit_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

#include "experiment/unit_messages.h"

namespace zarnivo::sim::unit_output {
namespace {

// Upper bound per thread. Passing it cuts the text to its newest half: at 16385 bytes the first
// 8193 go and 8192 stay, so the oldest kept line may be cut.
constexpr std::size_t kKeptBytes = 16 * 1024;

std::string& recent() {
  thread_local std::string text;
  return text;
}

extern "C" ssize_t writeThrough(void*, const char* data, size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(STDOUT_FILENO, data + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // a closed standard output loses the text, as it would without capturing
    }
    written += static_cast<std::size_t>(n);
  }
  // An exception must not travel through the C library's stdio code, so running out of memory
  // costs only the copy.
  try {
    std::string& text = recent();
    text.append(data, size);
    if (text.size() > kKeptBytes) text.erase(0, text.size() - kKeptBytes / 2);
  } catch (...) {
  }
  // Reporting the full size even after a failed write keeps stdio from marking the stream as
  // failed.
  return static_cast<ssize_t>(size);
}

// The columns of the runtime's stream format: "%-17s | %-7s | ".
constexpr std::size_t kStreamWidth = 17, kTextColumn = 17 + 3 + 7 + 3;

bool streamFormat(std::string_view line) {
  return line.size() >= kTextColumn && line.substr(kStreamWidth, 3) == " | " &&
         line.substr(kStreamWidth + 3 + 7, 3) == " | ";
}

bool continuation(std::string_view line) { return line.substr(0, kStreamWidth).find_first_not_of(" |") == std::string_view::npos; }

std::string_view text(std::string_view line) {
  // Needs a line that passed streamFormat(), hence at least 30 characters.
  line.remove_prefix(kTextColumn);
  while (line.substr(0, 2) == "| ") line.remove_prefix(2);  // indentation levels
  return line;
}

}  // namespace

void capture() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const cookie_io_functions_t functions{nullptr, writeThrough, nullptr, nullptr};
    std::FILE* through = fopencookie(nullptr, "w", functions);
    if (through == nullptr) return;
    std::setvbuf(through, nullptr, _IONBF, 0);  // every write on the writer's thread
    // Text still buffered in the old stream has to go out before anything written through the new
    // one.
    std::fflush(stdout);
    stdout = through;
  });
}

void forget() { recent().clear(); }

std::string lastMessage() {
  std::vector<std::string_view> lines;
  std::string_view all = recent();
  while (!all.empty()) {
    const std::size_t end = all.find('\n');
    const std::string_view line = all.substr(0, end);
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) lines.push_back(line);
    if (end == std::string_view::npos) break;
    all.remove_prefix(end + 1);
  }
  if (lines.empty()) return {};
  if (!streamFormat(lines.back())) return std::string(lines.back());
  std::size_t first = lines.size() - 1;
  // Walks back from the last line over continuation lines to the one that names the stream. Each
  // line from first on is in stream format, as text() requires.
  while (first > 0 && streamFormat(lines[first]) && continuation(lines[first]) && streamFormat(lines[first - 1]))
    --first;
  std::string message;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (!message.empty()) message += ' ';
    message += text(lines[i]);
  }
  return message;
}

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string withUnitReason(std::string failure, std::string_view logged, const ModelDescription& md) {
  // The second detail is compared with the failure as already extended, so a reason both logged
  // and printed appears once.
  for (std::string detail : {std::string(logged), lastMessage()}) {
    detail = expandValueReferences(oneLine(detail), md);
    if (!detail.empty() && failure.find(detail) == std::string::npos) failure += ": " + detail;
  }
  return oneLine(failure);
}

}  // namespace zarnivo::sim::unit_output
