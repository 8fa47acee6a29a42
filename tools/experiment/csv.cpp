/*
 * Turns values into CSV text, puts text into files and splits CSV text into records again. A
 * trajectory is streamed straight to its target through stdio, while ReplacingFile takes finished
 * contents and moves them into place in one step. Failed writes surface as OutputError, malformed
 * text as CsvError. After a failed system call errno must reach systemError() unchanged, which
 * shapes the order of the cleanups.
 */
#include "experiment/csv.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace zarnivo::sim {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void appendNumber(std::string& line, double value) {
  char number[32];
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // 32 are enough. to_chars() adds no terminating zero, hence the explicit end.
  auto [end, ec] = std::to_chars(number, number + sizeof number, value);
  line.append(number, ec == std::errc() ? end : number);
}

void writeCsv(const Trajectory& trajectory, const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "w"));
  if (!file) throw OutputError(systemError("cannot write '" + path + "'"));
  std::string line = "time";
  for (const VariableRef& v : trajectory.variables) line += "," + csvField(v.name);
  line += '\n';
  std::fputs(line.c_str(), file.get());
  const std::size_t width = trajectory.variables.size();
  for (std::size_t row = 0; row < trajectory.rows(); ++row) {
    line.clear();
    appendNumber(line, trajectory.time[row]);
    for (std::size_t col = 0; col < width; ++col) {
      line += ',';
      appendNumber(line, trajectory.values[row * width + col]);
    }
    line += '\n';
    std::fputs(line.c_str(), file.get());
  }
  // The writes above are not checked one by one: the stream's error flag remembers a failure, and
  // the flush brings out one still hidden in the buffer.
  if (std::ferror(file.get()) || std::fflush(file.get()) != 0)
    throw OutputError(systemError("cannot write '" + path + "'"));
  // Released before closing, or the deleter would close the same stream again. fclose() can itself
  // fail, so its result counts.
  std::FILE* raw = file.release();
  if (std::fclose(raw) != 0) throw OutputError(systemError("cannot write '" + path + "'"));
}

void checkWritable(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  std::error_code ec;
  if (fs::is_directory(target, ec)) throw OutputError("cannot write '" + path + "': it is a directory");
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (!fs::is_directory(directory, ec))
    throw OutputError("cannot write '" + path + "': there is no directory '" + directory.string() + "'");
  if (::access(directory.string().c_str(), W_OK) != 0) throw OutputError(systemError("cannot write '" + path + "'"));
}

ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {
  const std::filesystem::path target(path_);
  std::error_code ec;
  if (std::filesystem::is_directory(target, ec)) throw OutputError("cannot write '" + path_ + "': it is a directory");
  // A fresh name per attempt; O_EXCL keeps other writers' files safe, and the mode 0666 lets the
  // umask give the permissions any new file gets.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; fd_ < 0; ++attempt) {
    // Staying in the target's directory keeps the later rename within one file system. For
    // out/run.csv, process 4711 and counter 0 the name is out/.run.csv.4711.0.tmp.
    temporary_ = (target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) +
                                          "." + std::to_string(counter++) + ".tmp"))
                     .string();
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && (errno != EEXIST || attempt == 100)) throw OutputError(systemError("cannot write '" + path_ + "'"));
  }
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temporary_.c_str());
    fd_ = -1;
  }
}

void ReplacingFile::commit(std::string_view contents) {
  if (fd_ < 0) throw OutputError("cannot write '" + path_ + "': already written");
  // discard() makes system calls that may change errno, so the value of the failed call is kept
  // for the message.
  auto fail = [&]() {
    const int saved = errno;
    discard();
    errno = saved;
    throw OutputError(systemError("cannot write '" + path_ + "'"));
  };
  std::size_t written = 0;
  while (written < contents.size()) {
    ssize_t n = ::write(fd_, contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail();
    }
    written += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  if (::fsync(fd_) != 0) fail();
  const int fd = fd_;
  // Given up before close(), since a descriptor must not be closed twice even when close() fails.
  // The failure branch below therefore unlinks the temporary file itself.
  fd_ = -1;
  if (::close(fd) != 0 || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary_.c_str());
    errno = saved;
    throw OutputError(systemError("cannot write '" + path_ + "'"));
  }
}

// Each pass of the outer loop reads one record and each pass of the inner loop one field, with `i`
// at the next unread character.
std::vector<CsvRecord> parseCsv(std::string_view text) {
  std::vector<CsvRecord> records;
  std::size_t line = 1;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < n) {
    CsvRecord record;
    record.line = line;
    bool lineEnded = false;
    while (!lineEnded) {
      std::string field;
      while (i < n && blank(text[i])) ++i;
      if (i < n && text[i] == '"') {
        const std::size_t opened = line;
        ++i;
        for (;;) {
          // Names the line of the opening quote, because `line` may have run on to the end of the
          // text.
          if (i >= n) throw CsvError("line " + std::to_string(opened) + ": unterminated quoted field");
          char c = text[i++];
          if (c == '"') {
            if (i < n && text[i] == '"') {
              field += '"';
              ++i;
              continue;
            }
            break;
          }
          // A line break inside quotes belongs to the field, but must be counted to keep later
          // line numbers right.
          if (c == '\n') ++line;
          field += c;
        }
        while (i < n && blank(text[i])) ++i;
        if (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r')
          throw CsvError("line " + std::to_string(line) + ": text after a closing quote");
      } else {
        const std::size_t begin = i;
        while (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') ++i;
        std::size_t end = i;
        while (end > begin && blank(text[end - 1])) --end;
        field.assign(text.substr(begin, end - begin));
      }
      record.fields.push_back(std::move(field));
      if (i < n && text[i] == ',') {
        ++i;
        // Another field follows a comma even at the end of the text, so "a," gives two fields, the
        // second empty.
        continue;
      }
      // End of the record: CRLF, LF, a lone CR or the end of the text.
      if (i < n && text[i] == '\r') ++i;
      if (i < n && text[i] == '\n') ++i;
      ++line;
      lineEnded = true;
    }
    const bool empty = record.fields.size() == 1 && record.fields[0].empty();
    if (!empty) records.push_back(std::move(record));
  }
  return records;
}

}  // namespace zarnivo::sim
