// Log streams, the message format, error unwinding and the assertion hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "base/log.h"
#include "runtime/support.h"

using namespace rt_test;

namespace {

// Builds one expected output line with the stream name padded to 17 characters and the type to 7,
// each followed by " | ". That makes a 30-character prefix for names that fit their columns, well
// inside head. Passing "|" for a column gives the form expected where the output does not repeat a
// name.
std::string line(const char* stream, const char* type, const std::string& rest) {
  char head[64];
  std::snprintf(head, sizeof head, "%-17s | %-7s | ", stream, type);
  return head + rest + "\n";
}

}  // namespace

// Compares the complete captured output, so an extra, missing or reordered line fails the case as
// surely as a wrong column. The messages run under runInChild because the expectations concern the
// final text rather than recorded message fields.
TEST(MessageFormat, ColumnsIndentationAndLines) {
  const ChildRun run = runInChild([] {
    useStream[LOG_NLS] = 1;
    infoStreamPrint(LOG_NLS, 0, "a");
    infoStreamPrint(LOG_NLS, 0, "b");
    // The 1 opens a group: until messageClose, later messages show "|" in the stream column and
    // start with "| ". Within the group the type column shows "|" for another info message but is
    // spelled out for the warning.
    infoStreamPrint(LOG_NLS, 1, "group");
    infoStreamPrint(LOG_NLS, 0, "inside");
    warningStreamPrint(LOG_NLS, 0, "warn");
    messageClose(LOG_NLS);
    // An embedded line end splits the text into two output lines; the second has "|" in both
    // columns, so it reads as a continuation and not as a new message.
    infoStreamPrint(LOG_NLS, 0, "two\nlines");
    infoStreamPrint(LOG_NLS, 1, "ends\n");  // a trailing line end: no extra line, no indentation
    infoStreamPrint(LOG_NLS, 0, "after");
    // LOG_DEBUG is not switched on here. The info message and the warning are dropped, while the
    // error below is still printed, which is why the expected output ends with "error 3".
    infoStreamPrint(LOG_DEBUG, 0, "disabled %s", "stream");
    warningStreamPrint(LOG_DEBUG, 0, "disabled warning");
    errorStreamPrint(LOG_DEBUG, 0, "error %d", 3);
    return 0;
  });
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, line("LOG_NLS", "info", "a") + line("LOG_NLS", "info", "b") + line("LOG_NLS", "info", "group") +
                         line("|", "|", "| inside") + line("|", "warning", "| warn") + line("LOG_NLS", "info", "two") +
                         line("|", "|", "lines") + line("LOG_NLS", "info", "ends") + line("LOG_NLS", "info", "after") +
                         line("LOG_DEBUG", "error", "error 3"));
}

TEST(MessageFormat, ShowAllWarningsAndLongTextsAreCut) {
  const ChildRun run = runInChild([] {
    // showAllWarnings lifts the stream filter for warnings alone: the info message on the same
    // disabled stream stays hidden.
    showAllWarnings = 1;
    warningStreamPrint(LOG_DEBUG, 0, "shown");
    infoStreamPrint(LOG_DEBUG, 0, "still hidden");
    useStream[LOG_STDOUT] = 1;
    // The temporary string lives until the end of this statement, so its c_str() stays valid for
    // the whole call. Of the 3000 characters 2047 come out, and the line end still follows the cut
    // text.
    infoStreamPrint(LOG_STDOUT, 0, "%s", std::string(3000, 'x').c_str());
    return 0;
  });
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, line("LOG_DEBUG", "warning", "shown") + line("stdout", "info", std::string(2047, 'x')));
}

// The recorder sees what gets past the stream filter, so an empty list shows that the plain info,
// warning and equation-index variants all check the switch first.
TEST(MessageFormat, DisabledStreamNeverReachesTheWriter) {
  MessageRecorder recorder;
  useStream[LOG_NLS_V] = 0;
  infoStreamPrint(LOG_NLS_V, 0, "x");
  warningStreamPrint(LOG_NLS_V, 0, "x");
  infoStreamPrintWithEquationIndexes(LOG_NLS_V, 0, nullptr, "x");
  EXPECT_TRUE(recorder.messages().empty());
}

TEST(Logging, DeactivateKeepsTheAlwaysOnStreamsAndReactivateRestores) {
  const ChildRun run = runInChild([] {
    useStream[LOG_NLS] = 1;
    // Switched off on purpose: deactivateLogging must force LOG_STDOUT on, not just leave it
    // alone. It also stays on after reactivateLogging, whereas LOG_NLS gets its earlier setting
    // back.
    useStream[LOG_STDOUT] = 0;
    deactivateLogging();
    CHILD_REQUIRE(!useStream[LOG_NLS] && useStream[LOG_STDOUT] && useStream[LOG_ASSERT] && useStream[LOG_SUCCESS]);
    CHILD_REQUIRE(streamsActive == 0);
    reactivateLogging();
    CHILD_REQUIRE(useStream[LOG_NLS] && useStream[LOG_STDOUT] && streamsActive == 1);
    return 0;
  });
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

// ---- jump targets ----

struct JumpCase {
  // Copied to ThreadData::errorStage, which decides the target that is tried first.
  int stage;
  // Which of the three slots are filled; a false leaves the matching pointer null.
  bool sim, mrv, global;
  char expected;  // 's', 'm' or 'g'
};

class BestJumpBuffer : public ::testing::TestWithParam<JumpCase> {};

TEST_P(BestJumpBuffer, PicksTheTargetOfTheStage) {
  const JumpCase& c = GetParam();
  // Three separate objects, so comparing addresses is enough to tell which slot was picked.
  JumpTarget sim, mrv, global;
  ThreadData td;
  td.errorStage = c.stage;
  td.simulationJumpBuffer = c.sim ? &sim : nullptr;
  td.mrv_jumper = c.mrv ? &mrv : nullptr;
  td.globalJumpBuffer = c.global ? &global : nullptr;
  JumpTarget* expected = c.expected == 's' ? &sim : c.expected == 'm' ? &mrv : &global;
  EXPECT_EQ(getBestJumpBuffer(&td), expected);
}

// With every slot filled, stages 1 and 3 take the simulation target and stages 0 and 5 the mrv
// one. The fallback order shows in the rest: stage 0 without mrv prefers global over sim ('g'),
// and reaches sim only when global is missing too ('s').
INSTANTIATE_TEST_SUITE_P(Stages, BestJumpBuffer,
                         ::testing::Values(JumpCase{1, true, true, true, 's'}, JumpCase{3, true, true, true, 's'},
                                           JumpCase{6, true, false, false, 's'}, JumpCase{0, true, true, true, 'm'},
                                           JumpCase{5, true, true, true, 'm'}, JumpCase{0, true, false, true, 'g'},
                                           // a missing target falls back instead of ending the process
                                           JumpCase{1, false, false, true, 'g'}, JumpCase{0, true, false, false, 's'}));

// A new ThreadData has no targets. The stage still selects the message: the default stage reports
// the mrv and global pointers, the nonlinear solver stage the simulation pointer. The expected
// "(nil)" is how glibc prints a null pointer with %p.
TEST(BestJumpBufferDeath, AbortsOnlyWithoutAnyTarget) {
  ThreadData td;
  EXPECT_DEATH(getBestJumpBuffer(&td), "getBestJumpBuffer got mrv_jumper=\\(nil\\), globalJumpBuffer=\\(nil\\)");
  td.errorStage = ERROR_NONLINEARSOLVER;
  EXPECT_DEATH(getBestJumpBuffer(&td), "getBestJumpBuffer got simulationJumpBuffer=\\(nil\\)");
}

TEST(Throw, UsesTheBoundThreadDataAndPrintsOnAssert) {
  BoundThread bound;
  MessageRecorder recorder;
  // The null first argument makes the throw use the record bound to this thread, so the unwinding
  // arrives at the target that bound provides.
  EXPECT_TRUE(bound.unwinds([] { throwStreamPrint(nullptr, "boom %d", 7); }));
  ASSERT_EQ(recorder.messages().size(), 1u);
  EXPECT_EQ(recorder.messages()[0].text, "boom 7");
  EXPECT_EQ(recorder.messages()[0].stream, LOG_ASSERT);
  EXPECT_EQ(recorder.messages()[0].type, LOG_TYPE_DEBUG);

  // Static storage lets the captureless lambda use the array. The check below compares the
  // pointer, so the indexes must reach the recorder as the same address, not as a copy.
  static const int indexes[] = {1, 101};
  EXPECT_TRUE(bound.unwinds([] { throwStreamPrintWithEquationIndexes(nullptr, indexes, "eq"); }));
  EXPECT_EQ(recorder.messages().back().indexes, indexes);
}

TEST(Throw, KeepsTheLastErrorTextInItsThreadData) {
  BoundThread bound;
  MessageRecorder recorder;
  EXPECT_STREQ(lastErrorText(&bound.threadData), "");
  EXPECT_TRUE(bound.unwinds([] { throwStreamPrint(nullptr, "boom %d", 7); }));
  EXPECT_STREQ(lastErrorText(&bound.threadData), "boom 7");  // the bound record

  // An explicit record gets the text, the bound one keeps its own; long texts are cut, not overrun.
  ThreadData other;
  // Without this, other would hold no target and the throw would have nowhere to go. Pointing it
  // at bound.target lets bound.unwinds catch an error raised on a different record.
  other.globalJumpBuffer = &bound.target;
  // Three times the buffer size, so the stored text must stop at SIZE_LOG_BUFFER - 1 characters,
  // leaving room for the NUL.
  const std::string longText(3 * SIZE_LOG_BUFFER, 'x');
  EXPECT_TRUE(bound.unwinds([&] { throwStreamPrint(&other, "%s", longText.c_str()); }));
  EXPECT_EQ(std::string(lastErrorText(&other)), longText.substr(0, SIZE_LOG_BUFFER - 1));
  EXPECT_STREQ(lastErrorText(&bound.threadData), "boom 7");
  // The equation-index variant stores its text as well, replacing "boom 7" in the bound record;
  // null indexes are accepted.
  EXPECT_TRUE(bound.unwinds([] { throwStreamPrintWithEquationIndexes(nullptr, nullptr, "eq %s", "1"); }));
  EXPECT_STREQ(lastErrorText(&bound.threadData), "eq 1");

  // After clearing, the text reads as an empty string and not as a null pointer, so callers can
  // print it without a check. The same holds for a null argument.
  clearLastError(&bound.threadData);
  EXPECT_STREQ(lastErrorText(&bound.threadData), "");
  EXPECT_STREQ(lastErrorText(nullptr), "");
}

// ---- assertion hooks ----

struct AssertCase {
  int stage;
  // Because 0 means none, a stream whose number is 0 cannot be switched on through this table.
  int enabled;            // stream switched on for the case (0: none)
  char target;            // which slot caught the error: 's', 'm', 'g'
  int messages;           // messages written
  // Compared only when messages is above 0, so silent cases simply carry 0 here.
  int stream;             // stream of the first message
};

class AssertSimulation : public ::testing::TestWithParam<AssertCase> {};

// All three targets are set, so no fallback takes part and the stage alone decides where the error
// lands.
TEST_P(AssertSimulation, StageSelectsOutputAndTarget) {
  const AssertCase& c = GetParam();
  JumpTarget sim, mrv, global;
  ThreadData td;
  td.errorStage = c.stage;
  td.simulationJumpBuffer = &sim;
  td.mrv_jumper = &mrv;
  td.globalJumpBuffer = &global;
  // krc_assert_simulation is called with a null record below, so it has to find td through this
  // binding.
  ScopedThreadBinding binding(&td);
  MessageRecorder recorder;
  // The switches are global and may be left on by an earlier case. Both solver streams are cleared
  // before the one named by the case is enabled, otherwise a case expecting silence could print.
  useStream[LOG_NLS] = 0;
  useStream[LOG_SOLVER] = 0;
  if (c.enabled != 0) useStream[c.enabled] = 1;
  // Stays null if the assertion returns instead of unwinding, which then fails the comparison with
  // the expected target.
  JumpTarget* caught = nullptr;
  try {
    krc_assert_simulation(nullptr, kEmptyFileInfo, "value %d too large", 5);
  } catch (const Unwind& unwind) {
    caught = unwind.target;
  }
  JumpTarget* expected = c.target == 's' ? &sim : c.target == 'm' ? &mrv : &global;
  EXPECT_EQ(caught, expected);
  // ASSERT rather than EXPECT: the code below indexes the list and must not run with a wrong
  // count.
  ASSERT_EQ(static_cast<int>(recorder.messages().size()), c.messages);
  if (c.messages > 0) {
    EXPECT_EQ(recorder.messages()[0].text, "value 5 too large");
    EXPECT_EQ(recorder.messages()[0].stream, c.stream);
    EXPECT_EQ(recorder.messages()[0].type, LOG_TYPE_ERROR);
  }
  if (c.messages == 2) {
    EXPECT_EQ(recorder.messages()[1].text, "Untreated assertion has been detected.");
  }
}

// Stage 3 prints only with LOG_NLS on and stage 2 only with LOG_SOLVER, yet both unwind to the
// simulation target even when silent. Stages 0 and 6 write the extra "Untreated assertion"
// message, and go to the mrv and simulation targets respectively.
INSTANTIATE_TEST_SUITE_P(Stages, AssertSimulation,
                         ::testing::Values(AssertCase{1, 0, 's', 1, LOG_ASSERT}, AssertCase{4, 0, 's', 1, LOG_ASSERT},
                                           // the solver's stream only gates the message, which stays on "assert"
                                           AssertCase{3, 0, 's', 0, 0}, AssertCase{3, LOG_NLS, 's', 1, LOG_ASSERT},
                                           AssertCase{3, LOG_SOLVER, 's', 0, 0},
                                           AssertCase{2, 0, 's', 0, 0}, AssertCase{2, LOG_SOLVER, 's', 1, LOG_ASSERT},
                                           AssertCase{5, 0, 'm', 1, LOG_ASSERT},
                                           AssertCase{0, 0, 'm', 2, LOG_ASSERT},
                                           AssertCase{6, 0, 's', 2, LOG_ASSERT}));

// Unlike the asserts above, the warning hook must come back to its caller; no jump target is set
// up here, and the checks after the call run only if it returns.
TEST(AssertSimulation, WarningPrintsAndReturns) {
  MessageRecorder recorder;
  useStream[LOG_ASSERT] = 1;
  static const int indexes[] = {1, 63};
  krc_assert_warning_simulation_withEquationIndexes(kEmptyFileInfo, indexes, "careful %s", "here");
  ASSERT_EQ(recorder.messages().size(), 1u);
  EXPECT_EQ(recorder.messages()[0].text, "careful here");
  EXPECT_EQ(recorder.messages()[0].type, LOG_TYPE_WARNING);
  EXPECT_EQ(recorder.messages()[0].indexes, indexes);
}

// The hooks are replaceable function pointers, so a test that reassigns one has to put it back or
// this comparison fails.
TEST(Hooks, DefaultsAreTheSimulationImplementations) {
  EXPECT_EQ(krc_assert, &krc_assert_simulation);
  EXPECT_EQ(krc_assert_withEquationIndexes, &krc_assert_simulation_withEquationIndexes);
  EXPECT_EQ(krc_assert_warning, &krc_assert_warning_simulation);
  EXPECT_EQ(krc_assert_warning_withEquationIndexes, &krc_assert_warning_simulation_withEquationIndexes);
  EXPECT_EQ(krc_terminate, &krc_terminate_simulation);
  EXPECT_EQ(krc_throw, &krc_throw_simulation);
}

TEST(Termination, TerminateStoresAndThrowFallsBackWithoutMrvJumper) {
  const ChildRun run = runInChild([] {
    const FILE_INFO where{"circuit.vx", 3, 4, 5, 6, 1};
    // Records the request and returns: flag, text and location are left in globals for later
    // inspection, with no unwinding.
    krc_terminate_simulation(where, "stop at %d", 12);
    CHILD_REQUIRE(terminationTerminate == 1);
    CHILD_REQUIRE(std::strcmp(TermMsg, "stop at 12") == 0);
    CHILD_REQUIRE(TermMsgCapacity == 2048);
    CHILD_REQUIRE(TermInfo.lineStart == 3);

    // The buffer grows to 2 x length + 1 for a longer text.
    const std::string longText(3000, 'y');
    krc_terminate_simulation(where, "%s", longText.c_str());
    // TermMsg is compared with a std::string, so this checks characters and not addresses. The
    // 3000 characters exceed the 2048-byte buffer, hence 2 x 3000 + 1 = 6001 below.
    CHILD_REQUIRE(TermMsg == longText);
    CHILD_REQUIRE(TermMsgCapacity == 6001);

    JumpTarget global;
    ThreadData td;
    // Only the global slot is filled and the stage keeps its default, so the throw has to pass
    // over the empty mrv slot to get here.
    td.globalJumpBuffer = &global;
    JumpTarget* caught = nullptr;
    try {
      krc_throw_simulation(&td);
    } catch (const Unwind& unwind) {
      caught = unwind.target;
    }
    CHILD_REQUIRE(caught == &global);
    // The throw overwrites the same record, so nothing of the long text or of the circuit.vx
    // location remains.
    CHILD_REQUIRE(std::strcmp(TermMsg, "Assertion triggered by external C function") == 0);
    CHILD_REQUIRE(TermInfo.fileName != nullptr && TermInfo.fileName[0] == '\0');
    return 0;
  });
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST(Termination, RecordIsWrittenWholeFromSeveralThreads) {
  const ChildRun run = runInChild([] {
    std::vector<std::thread> workers;
    for (int id = 1; id <= 4; ++id)
      workers.emplace_back([id] {
        // Each worker puts its id in both the line number and the text. A record mixed from two
        // calls, such as "stop 3" with lineStart 2, would therefore be noticed.
        const FILE_INFO where{"circuit.vx", id, 1, id, 2, 1};
        for (int i = 0; i < 200; ++i) krc_terminate_simulation(where, "stop %d", id);
      });
    // Joining first means the record is read after the last write, so the checks themselves do not
    // race with the workers.
    for (auto& worker : workers) worker.join();
    CHILD_REQUIRE(terminationTerminate == 1);
    // Text and location come from the same call.
    CHILD_REQUIRE(TermMsg == "stop " + std::to_string(TermInfo.lineStart));
    return 0;
  });
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

// Running out of memory unwinds to the bound target like any other assertion and leaves its text
// with the recorder.
TEST(Termination, OutOfMemoryGoesThroughTheAssertHook) {
  BoundThread bound;
  MessageRecorder recorder;
  EXPECT_TRUE(bound.unwinds([] { mrv_do_out_of_memory(); }));
  EXPECT_TRUE(recorder.contains("Out of memory!"));
}

// ---- division and NaN reporters ----

TEST(DivisionReporters, SuppressedDivisionWarnsAndReturnsTheDivisor) {
  BoundThread bound;
  MessageRecorder recorder{LOG_UTIL};
  static const int indexes[] = {1, 70};
  // The final 1 suppresses the throw, so the call warns and hands back the divisor, here 0.0. The
  // two reporters print time differently: 1.5 here, 2.000000 from division_error_time.
  EXPECT_EQ(division_error_equation_time(nullptr, 1.0, 0.0, "R.R", indexes, 1.5, 1), 0.0);
  EXPECT_EQ(recorder.last(), "solver will try to handle division by zero at time 1.5: R.R");
  EXPECT_EQ(recorder.messages().back().indexes, indexes);
  EXPECT_EQ(division_error_time(nullptr, 0.0, "x", 2.0, "f.c", 12, 1), 0.0);
  EXPECT_EQ(recorder.last(), "division by zero in partial equation: x\nat Time=2.000000\nsolver will try to handle that.");
  // Switching LOG_UTIL off silences the warning but must not change the returned value.
  useStream[LOG_UTIL] = 0;
  recorder.clear();
  EXPECT_EQ(division_error_equation_time(nullptr, 1.0, 0.0, "R.R", indexes, 1.5, 1), 0.0);
  EXPECT_TRUE(recorder.messages().empty());
}

TEST(DivisionReporters, UnsuppressedDivisionThrowsWithTheExpressionText) {
  BoundThread bound;
  MessageRecorder recorder{LOG_STDOUT};
  // With the final argument 0 the same reporter unwinds, and its message gives both operands along
  // with the divisor's text.
  EXPECT_TRUE(bound.unwinds([] { division_error_equation_time(nullptr, 3.0, 0.0, "R.R", nullptr, 0.25, 0); }));
  EXPECT_EQ(recorder.last(), "division by zero at time 0.25, (a=3) / (b=0), where divisor b expression is: R.R");

  recorder.clear();
  EXPECT_TRUE(bound.unwinds([] { division_error_time(nullptr, 0.0, "x", 2.0, "f.c", 12, 0); }));
  // This reporter writes twice: first the details with time, line and file, then the short text of
  // the throw itself.
  ASSERT_EQ(recorder.messages().size(), 2u);
  EXPECT_EQ(recorder.messages()[0].text, "division by zero in partial equation: x\nat Time=2.000000\n[line] 12 | [file] f.c");
  EXPECT_EQ(recorder.messages()[1].text, "division by zero");

  recorder.clear();
  // division_error takes neither a time nor a suppress flag, so it unwinds and its message has no
  // time line.
  EXPECT_TRUE(bound.unwinds([] { division_error(nullptr, 0.0, "y", "g.c", 3); }));
  EXPECT_EQ(recorder.messages()[0].text, "division by zero in partial equation: y\n[line] 3 | [file] g.c");
}

// Only NaN counts as an error. Infinities of both signs and ordinary values come back unchanged
// and without a message.
TEST(DivisionReporters, IsnanErrorPassesInfinitiesAndThrowsOnNaN) {
  BoundThread bound;
  MessageRecorder recorder{LOG_STDOUT};
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(isnan_error(nullptr, inf, "e", "f.c", 1), inf);
  EXPECT_EQ(isnan_error(nullptr, -inf, "e", "f.c", 1), -inf);
  EXPECT_EQ(isnan_error(nullptr, 2.5, "e", "f.c", 1), 2.5);
  EXPECT_TRUE(recorder.messages().empty());
  EXPECT_TRUE(bound.unwinds([] { isnan_error(nullptr, std::nan(""), "a/b", "f.c", 9); }));
  EXPECT_EQ(recorder.messages()[0].text, "division result in NAN in partial equation: a/b\n[line] 9 | [file] f.c");
}

TEST(DivisionReporters, ValidNumber) {
  // The largest finite double is the boundary: it must still count as valid, while infinity and
  // NaN give 0.
  EXPECT_EQ(valid_number(std::numeric_limits<double>::max()), 1);
  EXPECT_EQ(valid_number(0.0), 1);
  EXPECT_EQ(valid_number(std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(valid_number(-std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(valid_number(std::nan("")), 0);
}

// ---- thread key and the exported helpers ----

TEST(ThreadKey, CreatedOnceAndBindingsArePerThread) {
  const ChildRun run = runInChild([] {
    mrv_init_nogc();
    // The second initialisation must keep this key; a new one would lose the bindings stored under
    // the old key.
    const pthread_key_t first = mrv_thread_data_key;
    mrv_init_nogc();
    CHILD_REQUIRE(first == mrv_thread_data_key);
    ThreadData mine, other;
    bindThreadData(&mine);
    // Starts non-null, so a null afterwards proves that the new thread really looked and found no
    // binding of its own.
    ThreadData* seenInThread = &mine;
    // Joined at once, so the captured references stay valid. The binding made inside the thread
    // must not show up in this one.
    std::thread([&] {
      seenInThread = boundThreadData();
      ScopedThreadBinding binding(&other);
    }).join();
    CHILD_REQUIRE(seenInThread == nullptr);
    CHILD_REQUIRE(boundThreadData() == &mine);
    {
      // Scoped bindings nest: leaving the block brings back the previous record, &mine, rather
      // than clearing the binding.
      ScopedThreadBinding binding(&other);
      CHILD_REQUIRE(boundThreadData() == &other);
    }
    CHILD_REQUIRE(boundThreadData() == &mine);
    unbindThreadData(&other);  // not bound: no effect
    CHILD_REQUIRE(boundThreadData() == &mine);
    unbindThreadData(&mine);
    CHILD_REQUIRE(boundThreadData() == nullptr);
    return 0;
  });
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

// EXPECT_EXIT runs the call in a separate process and matches the message as a regular expression,
// hence the escaped parentheses.
TEST(Exports, MrvInitEndsTheProcessWithItsMessage) {
  EXPECT_EXIT(mrv_init(), ::testing::ExitedWithCode(1),
              "Error: called mrv_init \\(requesting garbage collection\\) when KRC was compiled with a minimal "
              "runtime system.");
}

TEST(Exports, PrintInfoWritesTheLocation) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // The fields print as file:line:column-line:column, and the last one selects "readonly" for 1
  // and "writable" for 0. A null file name appears as "(null)".
  printInfo(file, FILE_INFO{"circuit.vx", 3, 4, 5, 6, 1});
  printInfo(file, FILE_INFO{nullptr, 1, 2, 3, 4, 0});
  // A stream must be repositioned between writing and reading; this also moves back to the start
  // of the text.
  std::rewind(file);
  char text[128] = {0};
  // The byte count sets the length of the compared string, so stray output after the second
  // location would fail the check.
  const size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  EXPECT_EQ(std::string(text, n), "[circuit.vx:3:4-5:6:readonly][(null):1:2-3:4:writable]");
}
