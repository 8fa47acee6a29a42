/*
 * Runs programs as child processes and captures their exit code and output, reads the CSV and
 * error line they leave, and builds the archives they are given. A toy description travels as
 * text: read from disk, edited by replaced if a test wants a fault, paired with its binary by
 * toyEntries or toy3Entries, and packed by writeZip. Most helpers report trouble by throwing
 * std::runtime_error, while readFile returns an empty string for a file it cannot open.
 */
#include "tools_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "archive/model_description.h"

extern char** environ;

namespace zarnivo::sim::testing {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The child writes to files, not pipes: a full pipe would block it while this process sits in
// waitpid without reading.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment) {
  TemporaryDirectory scratch("zarnivo-tools-test-");
  const std::string outPath = (scratch.path() / "out").string();
  const std::string errPath = (scratch.path() / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn wants null-terminated arrays of writable char pointers. The pointers are taken
  // only once the string vector is complete, since growing it could move the strings and leave
  // them dangling. The environment below is built the same way.
  std::vector<std::string> argStorage = {program};
  argStorage.insert(argStorage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStorage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStorage;
  for (char** e = environ; *e != nullptr; ++e) envStorage.emplace_back(*e);
  for (const auto& e : environment) envStorage.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStorage) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // The program is taken as a path, without a PATH search. The error comes back as the return
  // value, not in errno.
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot run " + program + ": " + std::strerror(rc));
  int status = 0;
  waitpid(pid, &status, 0);
  ProcessResult result;
  // A child killed by a signal gets the shell's convention, 128 plus the signal number: 139 for
  // SIGSEGV (11).
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The files are complete only after waitpid has seen the child end.
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

ProcessResult runSim(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  return runProcess(ZARNIVO_SIM_PATH, args, environment);
}

bool isErrorLine(const std::string& err, const std::string& fragment) {
  std::string text = err;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // For "note\nzarnivo-sim: error: x\n" this yields "zarnivo-sim: error: x"; with the final
  // newline still there it would be empty.
  std::string last = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  // rfind with position 0 tests the prefix only.
  return last.rfind("zarnivo-sim: error: ", 0) == 0 && last.find(fragment) != std::string::npos;
}

// Failures are recorded without leaving the function, so a caller's loop goes on to its next case.
// An exception other than FmuError is not a refusal and passes through to the test.
void expectRefusedDescription(const std::string& xml, const std::string& message) {
  try {
    parseModelDescription(xml);
    ADD_FAILURE() << "accepted, expected: " << message;
  } catch (const FmuError& error) {
    EXPECT_NE(std::string(error.what()).find(message), std::string::npos)
        << "message: " << error.what() << "\nexpected: " << message;
  }
}

std::size_t Csv::column(const std::string& name) const {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return i;
  throw std::runtime_error("no column " + name);
}

// Fields are split at every comma, with no quoting. Below the header each must start with a
// number, or std::stod throws.
Csv readCsv(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  Csv csv;
  std::string line;
  std::getline(in, line);
  std::stringstream header(line);
  for (std::string field; std::getline(header, field, ',');) csv.header.push_back(field);
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) row.push_back(std::stod(field));
    csv.rows.push_back(std::move(row));
  }
  return csv;
}

void writeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("cannot create " + path.string());
  for (const auto& [name, contents] : entries) {
    // libzip reads the buffer when the archive is closed; keep a copy alive until then.
    void* copy = std::malloc(contents.size() + 1);
    // The extra byte in the allocation keeps its size above zero for an entry without contents.
    std::memcpy(copy, contents.data(), contents.size());
    // The final 1 hands the buffer to libzip, which releases it with free; hence malloc and not
    // new.
    zip_source_t* source = zip_source_buffer(archive, copy, contents.size(), 1);
    // A successful zip_file_add takes over the source; after a failed one it is still ours to
    // free. ZIP_FL_OVERWRITE lets a repeated name replace the earlier entry.
    if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      if (source != nullptr) zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("cannot add " + name);
    }
  }
  // The archive is written here, and a failed zip_close leaves it open, so it has to be discarded.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::string toyModelDescription() { return readFile(TOYBALL_MD_PATH); }

std::vector<std::pair<std::string, std::string>> toyEntries(std::string modelDescription) {
  return {{"modelDescription.xml", std::move(modelDescription)},
          {"binaries/linux64/ToyBall.so", readFile(TOYBALL_SO_PATH)}};
}

std::string toy3ModelDescription() { return readFile(TOYBALL3_MD_PATH); }

std::vector<std::pair<std::string, std::string>> toy3Entries(std::string modelDescription) {
  return {{"modelDescription.xml", std::move(modelDescription)},
          {"binaries/x86_64-linux/ToyBall.so", readFile(TOYBALL3_SO_PATH)}};
}

// An empty `to` deletes the text, which is how tests drop an attribute.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("fixture text lacks '" + from + "'");
  return text.replace(at, from.size(), to);
}

}  // namespace zarnivo::sim::testing
