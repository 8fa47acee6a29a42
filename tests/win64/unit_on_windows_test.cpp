// The Windows test program: the packaged binaries/win64/Zarnivo.dll of an unpacked archive,
// loaded with LoadLibrary and driven the way importers on Windows drive it (run under wine64 by
// the Linux build's tests).
//
//   zarnivo-win64-test.exe UNPACKED_ARCHIVE_DIR OUTPUT_DIR [gtest options]
//
// Writes the default experiment's trajectories to OUTPUT_DIR/win64-me.csv and win64-cs.csv for
// the Linux side to compare with its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "default_experiment.h"
#include "driver/fmu_library.h"
#include "experiment/csv.h"

namespace {

using zarnivo::sim::LoadedUnit;
using zarnivo::sim::SimulationOptions;
using zarnivo::sim::SimulationResult;

std::string archiveDir;  // UTF-8, backslashes as Windows gives it
std::string outputDir;

const LoadedUnit& unit() {
  static const LoadedUnit loaded = LoadedUnit::open(archiveDir + "\\binaries\\win64\\Zarnivo.dll");
  return loaded;
}

std::string resourcesPath() { return archiveDir + "\\resources"; }

// Every message the unit logs, for the checks of refused calls.
struct Messages {
  std::vector<std::string> lines;
  bool contains(const std::string& part) const {
    for (const std::string& line : lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
};

void logger(fmi2ComponentEnvironment environment, fmi2String, fmi2Status, fmi2String category, fmi2String message,
            ...) {
  char text[4096];
  va_list args;
  va_start(args, message);
  std::vsnprintf(text, sizeof text, message, args);
  va_end(args);
  static_cast<Messages*>(environment)->lines.push_back(std::string(category != nullptr ? category : "") + ": " + text);
}

fmi2Component instantiate(fmi2Type type, const std::string& resources, Messages& messages,
                          const char* guid = kZarnivoGuidText) {
  static const auto allocate = [](size_t n, size_t size) { return std::calloc(n, size); };
  const fmi2CallbackFunctions callbacks = {logger, allocate, std::free, nullptr, &messages};
  return unit().api().fmi2Instantiate("windows", type, guid, resources.c_str(), &callbacks, fmi2False, fmi2True);
}

TEST(Windows, LifecycleOfBothKinds) {
  const auto& f = unit().api();
  EXPECT_STREQ(f.fmi2GetVersion(), "2.0");
  EXPECT_STREQ(f.fmi2GetTypesPlatform(), "default");
  for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
    Messages messages;
    fmi2Component c = instantiate(type, crossplatform::fileUri(resourcesPath()), messages);
    ASSERT_NE(c, nullptr) << "kind " << type;
    EXPECT_EQ(f.fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2True, 1e-3), fmi2OK);
    EXPECT_EQ(f.fmi2EnterInitializationMode(c), fmi2OK);
    EXPECT_EQ(f.fmi2ExitInitializationMode(c), fmi2OK);
    if (type == fmi2CoSimulation) EXPECT_EQ(f.fmi2DoStep(c, 0.0, 1e-6, fmi2True), fmi2OK);
    EXPECT_EQ(f.fmi2Terminate(c), fmi2OK);
    EXPECT_EQ(f.fmi2Reset(c), fmi2OK);
    f.fmi2FreeInstance(c);
  }
}

TEST(Windows, BadGuidIsRefused) {
  Messages messages;
  EXPECT_EQ(instantiate(fmi2ModelExchange, crossplatform::fileUri(resourcesPath()), messages,
                        "{00000000-0000-0000-0000-000000000000}"),
            nullptr);
  EXPECT_TRUE(messages.contains("GUID")) << (messages.lines.empty() ? "" : messages.lines[0]);
}

TEST(Windows, MissingResourcesFolderFailsNamingTheInfoFile) {
  Messages messages;
  EXPECT_EQ(instantiate(fmi2CoSimulation, crossplatform::fileUri(archiveDir + "\\no-such-folder"), messages), nullptr);
  EXPECT_TRUE(messages.contains("Zarnivo_info.json")) << (messages.lines.empty() ? "" : messages.lines[0]);
}

// The forms importers on Windows pass: each reaches the resources (the info file is read at
// instantiation), in a folder whose name has a blank and a letter beyond ASCII.
TEST(Windows, ResourceLocationsAsWindowsImportersWriteThem) {
  const std::string path = resourcesPath();
  std::string forward = path;
  for (char& c : forward)
    if (c == '\\') c = '/';
  const std::string escaped = crossplatform::fileUri(path);  // file:///Z:/...%20...%C3%BC...
  const std::vector<std::string> locations = {
      escaped,
      "file:/" + escaped.substr(8),  // file:/Z:/...
      "file://" + escaped.substr(8),  // file://Z:/...
      "file:///" + forward,           // unescaped: blank and UTF-8 as they are
      "file:///" + path,              // backslashes
      escaped + "/",                  // a trailing slash
  };
  for (const std::string& location : locations) {
    Messages messages;
    fmi2Component c = instantiate(fmi2ModelExchange, location, messages);
    EXPECT_NE(c, nullptr) << location << "\n" << (messages.lines.empty() ? "" : messages.lines[0]);
    if (c != nullptr) unit().api().fmi2FreeInstance(c);
  }
}

SimulationResult run(bool modelExchange) {
  const SimulationOptions options = crossplatform::defaultExperiment(crossplatform::fileUri(resourcesPath()));
  return modelExchange ? zarnivo::sim::simulateModelExchange(unit(), options)
                       : zarnivo::sim::simulateCoSimulation(unit(), options);
}

TEST(Windows, DefaultExperimentInBothKinds) {
  for (bool modelExchange : {true, false}) {
    const SimulationResult r = run(modelExchange);
    EXPECT_DOUBLE_EQ(r.statistics.finalTime, kExperimentDefaults.stopTime);
    if (modelExchange) EXPECT_GT(r.statistics.events, 200u);
    zarnivo::sim::writeCsv(r.trajectory, outputDir + (modelExchange ? "\\win64-me.csv" : "\\win64-cs.csv"));
  }
}

// Instances in threads of their own give the lone instance's trajectory, bit for bit.
TEST(Windows, SeveralInstancesInThreads) {
  const SimulationResult lone = run(false);
  std::vector<SimulationResult> results(4);
  std::vector<std::string> errors(results.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      try {
        results[i] = run(false);
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(errors[i], "") << "thread " << i;
    EXPECT_EQ(results[i].trajectory.time, lone.trajectory.time) << "thread " << i;
    EXPECT_EQ(results[i].trajectory.values, lone.trajectory.values) << "thread " << i;
  }
}

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

int main() {
  // The folders as UTF-8, from the wide command line (the narrow one loses letters beyond ASCII).
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(utf8(wide[i]));
  LocalFree(wide);
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: zarnivo-win64-test UNPACKED_ARCHIVE_DIR OUTPUT_DIR [gtest options]\n");
    return 2;
  }
  archiveDir = args[1];
  outputDir = args[2];
  std::vector<char*> gtestArgs = {args[0].data()};
  for (size_t i = 3; i < args.size(); ++i) gtestArgs.push_back(args[i].data());
  int gtestArgc = static_cast<int>(gtestArgs.size());
  testing::InitGoogleTest(&gtestArgc, gtestArgs.data());
  return RUN_ALL_TESTS();
}
