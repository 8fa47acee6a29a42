// A model-exchange call sequence recorded from another importer's CVODE (relative tolerance 1e-4,
// output interval 2.5e-7 s) on the default experiment, replayed call by call on a fresh instance.
// Its CVODE tries wild trial states (21209 A after a firing); where the torn system has a
// solution there, every call must answer fmi2OK.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "blackbox/unit_loader.h"

namespace {

using blackbox::api;

// One row of the recording. The line number is the 1-based line in the recording, so a failure
// trace points at the row; args keeps the numeric words in recorded order, and what args[0] means
// depends on the name.
struct Call {
  int line;
  std::string name;
  std::vector<double> args;
};

// Splits a row at its first comma into the call name and a space-separated argument list. A file
// that cannot be opened yields an empty list, not an error, so the caller has to check the size.
std::vector<Call> readCalls(const std::string& path) {
  std::ifstream in(path);
  std::vector<Call> calls;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    // Skipped rows still advance the line counter, because the loop header increments it. The
    // rfind with position 0 is a prefix test for the column heading.
    if (text.empty() || text[0] == '#' || text.rfind("call,", 0) == 0) continue;
    std::stringstream fields(text);
    Call call{line, {}, {}};
    std::string args;
    std::getline(fields, call.name, ',');
    std::getline(fields, args, ',');
    std::stringstream numbers(args);
    for (std::string word; numbers >> word;) {
      // ModelExchange is the one word dropped as non-numeric; std::stod throws on another word
      // that does not start with a number.
      if (word != "ModelExchange") call.args.push_back(std::stod(word));
    }
    calls.push_back(call);
  }
  return calls;
}

TEST(ImporterReplay, EveryCallOfTheRecordedSequenceAnswersOk) {
  const std::vector<Call> calls = readCalls(std::string(ZARNIVO_SOURCE_DIR) + "/tests/fixtures/data/me-importer-1e-4-discard.csv");
  // Without this check a missing recording would give an empty loop and a passing test.
  ASSERT_GT(calls.size(), 1500u);
  const blackbox::Api& f = api();
  testing_importer::Recorder log;
  fmi2CallbackFunctions callbacks = testing_importer::callbacksFor(&log);
  fmi2Component c = nullptr;
  fmi2EventInfo info{};
  // Output buffers reused from call to call. Their contents are not compared; the replay judges
  // only the returned status.
  double x[3], dx[3], z[15];
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name + " at line " + std::to_string(call.line));
    fmi2Status s = fmi2Error;
    // Instantiation returns a component, not a status, so it is checked here and skips the common
    // status check at the end of the loop.
    if (call.name == "Instantiate") {
      c = f.fmi2Instantiate("replay", fmi2ModelExchange, blackbox::kGuid, blackbox::resourcesUri().c_str(), &callbacks,
                            fmi2False, fmi2True);
      ASSERT_NE(c, nullptr) << log.dump();
      continue;
    }
    if (call.name == "SetupExperiment") {
      // The recorded arguments are the start time and the stop time; the tolerance is passed as
      // undefined.
      s = f.fmi2SetupExperiment(c, fmi2False, 0.0, call.args.at(0), fmi2True, call.args.at(1));
    } else if (call.name == "EnterInitializationMode") {
      s = f.fmi2EnterInitializationMode(c);
    } else if (call.name == "ExitInitializationMode") {
      s = f.fmi2ExitInitializationMode(c);
    } else if (call.name == "NewDiscreteStates") {
      s = f.fmi2NewDiscreteStates(c, &info);
    } else if (call.name == "EnterContinuousTimeMode") {
      s = f.fmi2EnterContinuousTimeMode(c);
    } else if (call.name == "EnterEventMode") {
      s = f.fmi2EnterEventMode(c);
    } else if (call.name == "GetContinuousStates") {
      s = f.fmi2GetContinuousStates(c, x, 3);
    } else if (call.name == "GetNominalsOfContinuousStates") {
      s = f.fmi2GetNominalsOfContinuousStates(c, x, 3);
    } else if (call.name == "GetReal") {
      // The references were parsed as doubles and are converted back to integers by the range
      // constructor.
      std::vector<fmi2ValueReference> vr(call.args.begin(), call.args.end());
      std::vector<double> v(vr.size());
      s = f.fmi2GetReal(c, vr.data(), vr.size(), v.data());
    } else if (call.name == "SetTime") {
      s = f.fmi2SetTime(c, call.args.at(0));
    } else if (call.name == "SetContinuousStates") {
      // The unit is told to read three values, so a shorter row must stop here before the pointer
      // is passed on.
      ASSERT_EQ(call.args.size(), 3u);
      s = f.fmi2SetContinuousStates(c, call.args.data(), 3);
    } else if (call.name == "GetDerivatives") {
      s = f.fmi2GetDerivatives(c, dx, 3);
    } else if (call.name == "GetEventIndicators") {
      s = f.fmi2GetEventIndicators(c, z, 15);
    } else if (call.name == "CompletedIntegratorStep") {
      fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
      // A row without an argument counts as true, as does a nonzero first argument; only a
      // recorded 0 passes fmi2False.
      s = f.fmi2CompletedIntegratorStep(c, call.args.empty() || call.args[0] != 0 ? fmi2True : fmi2False,
                                        &enterEventMode, &terminate);
    } else {
      // Skipping an unknown row would silently change the sequence being replayed, so it ends the
      // test.
      FAIL() << "unknown call " << call.name;
    }
    // The replay stops at the first status other than fmi2OK, since later rows depend on the state
    // this one should have left.
    ASSERT_EQ(s, fmi2OK) << log.dump();
  }
  f.fmi2FreeInstance(c);
}

}  // namespace
