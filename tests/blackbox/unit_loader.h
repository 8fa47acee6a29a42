// Loads the built Zarnivo.so with dlopen and resolves its interface functions by name, the way an
// importer does; plus an instance wrapper with its own recording logger, and the variables of the
// generated modelDescription.xml.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "blackbox/recording_importer.h"
#include "fmi/fmi2_abi.h"
#include "model/variable_table.h"  // the unit's GUID and value-reference blocks

namespace blackbox {

using testing_importer::CountingAllocator;
using testing_importer::LogRecord;
using testing_importer::Recorder;

inline constexpr const char* kGuid = kZarnivoGuidText;

// The built library; ZARNIVO_TEST_LIBRARY in the environment points the tests at another build.
inline std::string libraryPath() {
  const char* override = std::getenv("ZARNIVO_TEST_LIBRARY");
  return override != nullptr ? override : ZARNIVO_SO_PATH;
}

inline std::string stageDir() { return std::string(ZARNIVO_BINARY_DIR) + "/fmu/Zarnivo"; }
inline std::string resourcesUri() { return "file://" + stageDir() + "/resources"; }

// A resources directory of a test's own, removed afterwards; with a copy of the staged info file
// unless asked otherwise.
class TempResources {
 public:
  explicit TempResources(bool withInfoFile = true) {
    char pattern[] = "/tmp/zarnivo-resources-XXXXXX";
    dir_ = mkdtemp(pattern);
    if (withInfoFile)
      std::filesystem::copy_file(stageDir() + "/resources/Zarnivo_info.json", dir_ / "Zarnivo_info.json");
  }
  ~TempResources() { std::filesystem::remove_all(dir_); }
  TempResources(const TempResources&) = delete;
  TempResources& operator=(const TempResources&) = delete;

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  void makeDirectory(const std::string& name) const { std::filesystem::create_directory(dir_ / name); }
  std::string path() const { return dir_.string(); }
  std::string uri() const { return "file://" + dir_.string(); }

 private:
  std::filesystem::path dir_;
};

// Resources whose settings choose the co-simulation method "cvode", shared by the tests.
inline const std::string& cvodeResourcesUri() {
  static const auto resources = [] {
    auto r = std::make_unique<TempResources>();
    r->write("Zarnivo_flags.json", "{\n  \"s\" : \"cvode\"\n}\n");
    return r;
  }();
  static const std::string uri = resources->uri();
  return uri;
}

struct Api {
#define BLACKBOX_MEMBER(name) name##TYPE* name = nullptr;
  FMI2_FUNCTION_LIST(BLACKBOX_MEMBER)
#undef BLACKBOX_MEMBER
  void* handle = nullptr;

  template <class T>
  T* symbol(const char* name) const {
    return reinterpret_cast<T*>(dlsym(handle, name));
  }
};

// The library, loaded once per process.
inline const Api& api() {
  static const Api loaded = [] {
    Api a;
    a.handle = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (a.handle == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
#define BLACKBOX_RESOLVE(name) a.name = reinterpret_cast<name##TYPE*>(dlsym(a.handle, #name));
    FMI2_FUNCTION_LIST(BLACKBOX_RESOLVE)
#undef BLACKBOX_RESOLVE
    return a;
  }();
  return loaded;
}

// One instance and the importer state that goes with it.
class Instance {
 public:
  Recorder log;
  fmi2CallbackFunctions callbacks = testing_importer::callbacksFor(&log);
  fmi2Component c = nullptr;

  explicit Instance(fmi2Type type = fmi2ModelExchange, bool loggingOn = true, const std::string& resources = resourcesUri(),
                    const char* name = "instance") {
    c = api().fmi2Instantiate(name, type, kGuid, resources.c_str(), &callbacks, fmi2False, loggingOn);
  }
  ~Instance() { release(); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  void release() {
    if (c != nullptr) api().fmi2FreeInstance(c);
    c = nullptr;
  }

  // Initialization with the default experiment; leaves the instance in Event Mode.
  fmi2Status initialize(double stopTime = 1e-3) {
    const Api& f = api();
    fmi2Status s = f.fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2True, stopTime);
    if (s == fmi2OK) s = f.fmi2EnterInitializationMode(c);
    if (s == fmi2OK) s = f.fmi2ExitInitializationMode(c);
    return s;
  }
  // Event iteration until nothing changes, then Continuous-Time Mode.
  fmi2Status settleEvents() {
    fmi2EventInfo info{};
    info.newDiscreteStatesNeeded = fmi2True;
    fmi2Status s = fmi2OK;
    for (int i = 0; i < 100 && s == fmi2OK && info.newDiscreteStatesNeeded; ++i)
      s = api().fmi2NewDiscreteStates(c, &info);
    if (s == fmi2OK) s = api().fmi2EnterContinuousTimeMode(c);
    return s;
  }

  double real(fmi2ValueReference vr) {
    double value = 0;
    EXPECT_EQ(api().fmi2GetReal(c, &vr, 1, &value), fmi2OK) << "vr " << vr << "\n" << log.dump();
    return value;
  }
  fmi2Status setReal(fmi2ValueReference vr, double value) { return api().fmi2SetReal(c, &vr, 1, &value); }
};

// One variable of modelDescription.xml.
struct Variable {
  std::string name;
  std::string type;  // Real, Integer, Boolean, String
  unsigned valueReference = 0;
  std::string causality;
  std::string start;  // empty when the variable has no start attribute
};

inline std::string attribute(const std::string& element, const std::string& key) {
  const std::string marker = " " + key + "=\"";
  const size_t at = element.find(marker);
  if (at == std::string::npos) return {};
  const size_t begin = at + marker.size();
  return element.substr(begin, element.find('"', begin) - begin);
}

inline std::vector<Variable> modelVariables() {
  std::ifstream in(stageDir() + "/modelDescription.xml");
  std::stringstream text;
  text << in.rdbuf();
  const std::string xml = text.str();
  std::vector<Variable> variables;
  for (size_t at = xml.find("<ScalarVariable "); at != std::string::npos; at = xml.find("<ScalarVariable ", at + 1)) {
    const size_t end = xml.find("</ScalarVariable>", at);
    const std::string block = xml.substr(at, end - at);
    const std::string head = block.substr(0, block.find('>'));
    Variable v;
    v.name = attribute(head, "name");
    v.valueReference = static_cast<unsigned>(std::stoul(attribute(head, "valueReference")));
    v.causality = attribute(head, "causality");
    const size_t child = block.find('<', 1);
    const std::string typeElement = block.substr(child + 1, block.find('>', child) - child - 1);
    v.type = typeElement.substr(0, typeElement.find_first_of(" />"));
    v.start = attribute(" " + typeElement, "start");
    variables.push_back(v);
  }
  return variables;
}

}  // namespace blackbox
