#include "experiment/csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  if (std::ferror(file.get()) || std::fflush(file.get()) != 0)
    throw OutputError(systemError("cannot write '" + path + "'"));
  std::FILE* raw = file.release();
  if (std::fclose(raw) != 0) throw OutputError(systemError("cannot write '" + path + "'"));
}

void writeFileAtomically(const std::string& path, std::string_view contents) {
  const std::filesystem::path target(path);
  std::string temporary =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = mkstemp(temporary.data());
  if (fd < 0) throw OutputError(systemError("cannot write '" + path + "'"));
  auto failWith = [&](const std::string& what) {
    const int saved = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    errno = saved;
    throw OutputError(systemError(what));
  };
  std::size_t written = 0;
  while (written < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      failWith("cannot write '" + path + "'");
    }
    written += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file for its owner only; give it the permissions a new file would get.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0 || ::fsync(fd) != 0) failWith("cannot write '" + path + "'");
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    throw OutputError(systemError("cannot write '" + path + "'"));
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    throw OutputError(systemError("cannot write '" + path + "'"));
  }
}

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
