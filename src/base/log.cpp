// Log streams, the message format on standard output, print functions by severity, error
// unwinding to the thread's jump target, the replaceable assertion hooks and the thread key.
#include "base/log.h"

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/platform.h"

// Turns printf-style messages into column-formatted text on standard output, and turns errors into
// jumps out of the failing code. Print functions test their stream, format into a stack buffer and
// pass it through messageFunction, by default messageText, which tracks indentation per stream.
// Throw functions also store the text in the ThreadData record before jumping; the assertion hooks
// choose visibility and target from the record's errorStage. A null record is replaced by the one
// bound to the calling thread, so binding must come before code that raises errors without passing
// a record. The tables are indexed by stream number and must keep its order.
const char* LOG_STREAM_NAME[SIM_LOG_MAX] = {
    "LOG_UNKNOWN", "stdout", "assert", "LOG_DASSL", "LOG_DASSL_STATES", "LOG_DEBUG", "LOG_DSS", "LOG_DSS_JAC",
    "LOG_DT", "LOG_DT_CONS", "LOG_EVENTS", "LOG_EVENTS_V", "LOG_INIT", "LOG_INIT_HOMOTOPY", "LOG_INIT_V",
    "LOG_IPOPT", "LOG_IPOPT_FULL", "LOG_IPOPT_JAC", "LOG_IPOPT_HESSE", "LOG_IPOPT_ERROR", "LOG_JAC", "LOG_LS",
    "LOG_LS_V", "LOG_NLS", "LOG_NLS_V", "LOG_NLS_HOMOTOPY", "LOG_NLS_JAC", "LOG_NLS_JAC_TEST", "LOG_NLS_RES",
    "LOG_NLS_EXTRAPOLATE", "LOG_RES_INIT", "LOG_RT", "LOG_SIMULATION", "LOG_SOLVER", "LOG_SOLVER_V",
    "LOG_SOLVER_CONTEXT", "LOG_SOTI", "LOG_STATS", "LOG_STATS_V", "LOG_SUCCESS", "LOG_UTIL", "LOG_ZEROCROSSINGS",
};

const char* LOG_STREAM_DESC[SIM_LOG_MAX] = {
    "unknown log stream",
    "this stream is always active, can be disabled with -lv=-stdout",
    "this stream is always active, can be disabled with -lv=-assert",
    "additional information about the dassl integrator",
    "outputs the states at every dassl call",
    "additional debug information",
    "outputs information about dynamic state selection",
    "outputs the jacobian of the dynamic state selection",
    "additional information about the integration process",
    "additional information about the integration process and the constraints",
    "additional information during event iteration",
    "additional verbose information during event iteration",
    "additional information during initialization",
    "log the homotopy path of the initialization",
    "additional verbose information during initialization",
    "information from the optimizer",
    "more information from the optimizer",
    "check the jacobian of the optimizer",
    "check the hessian of the optimizer",
    "errors of the optimizer",
    "outputs the jacobian matrix used by the integrator",
    "logging for linear systems",
    "verbose logging of linear systems",
    "logging for nonlinear systems",
    "verbose logging of nonlinear systems",
    "log the homotopy path of nonlinear systems",
    "outputs the jacobian of nonlinear systems",
    "tests the analytical jacobian of nonlinear systems against a numerical one",
    "outputs every evaluation of the residual function",
    "details about the extrapolation of start values of nonlinear systems",
    "outputs the residuals of the initialization",
    "additional information regarding real-time processes",
    "additional information about the simulation process",
    "additional information about the solver process",
    "verbose information about the integration process",
    "context information during the solver process",
    "final solution of the initialization",
    "additional statistics about timer, events and solvers",
    "additional statistics for LOG_STATS",
    "this stream is always active, unless deactivated with -lv=-LOG_SUCCESS",
    "additional information about utility functions",
    "additional information about the zero crossings",
};

// Indexed by message type. checkedType maps out-of-range numbers to LOG_TYPE_UNKNOWN before
// messageText reads an entry.
const char* LOG_TYPE_DESC[LOG_TYPE_MAX] = {"unknown", "info", "warning", "error", "assert", "debug"};

int useStream[SIM_LOG_MAX] = {0};
// Open indentation blocks per stream. messageText raises the count after a message with
// indentNext, and the close functions lower it but stop at zero, so a surplus close does no harm.
int level[SIM_LOG_MAX] = {0};
// Type of the last line written per stream. Together with lastStream it lets messageText print "|"
// instead of repeating a name inside an open block.
int lastType[SIM_LOG_MAX] = {0};
int lastStream = LOG_UNKNOWN;
int showAllWarnings = 0;
int streamsActive = 1;
// The switches saved by deactivateLogging for reactivateLogging; meaningful only while
// streamsActive is 0.
int backupUseStream[SIM_LOG_MAX] = {0};

// Replaceable sink for formatted messages. The text usually lies in a stack buffer of the calling
// print function, so a replacement that wants to keep it must copy it before returning.
void (*messageFunction)(int type, int stream, int indentNext, char* text, int subline,
                        const int* equationIndexes) = messageText;
void (*messageClose)(int stream) = messageCloseText;
void (*messageCloseWarning)(int stream) = messageCloseTextWarning;

namespace {

// Streams outside the table are reported on LOG_UNKNOWN instead of indexing past the arrays.
inline int checkedStream(int stream) { return stream >= 0 && stream < SIM_LOG_MAX ? stream : LOG_UNKNOWN; }
inline int checkedType(int type) { return type >= 0 && type < LOG_TYPE_MAX ? type : LOG_TYPE_UNKNOWN; }
// Passing a null pointer to a %s conversion is undefined, so optional texts such as file names and
// expressions go through this first.
inline const char* textOrPlaceholder(const char* text) { return text != nullptr ? text : "(null)"; }

// Writes one output line: two padded columns, one "| " per open block, then the text. With
// LOG_NLS, info and depth 1 the line reads as the two names, each followed by a bar, then "| " and
// the message. Names longer than 17 characters, such as LOG_NLS_EXTRAPOLATE with 19, push the
// later columns right instead of being cut.
void writeColumns(const char* streamColumn, const char* typeColumn, int depth, const char* line, size_t length) {
  std::printf("%-17s | %-7s | ", streamColumn, typeColumn);
  for (int i = 0; i < depth; ++i) std::fputs("| ", stdout);
  // The line may be a slice of a longer text with no terminator at its end, so it is written by
  // length; percent signs in it are not interpreted either.
  std::fwrite(line, 1, length, stdout);
  std::fputc('\n', stdout);
}

// Formats and hands one message to messageFunction; the caller has already decided it is printed.
void emit(int type, int stream, int indentNext, const int* indexes, const char* format, va_list args) {
  char buffer[SIZE_LOG_BUFFER];
  // Longer messages are cut to SIZE_LOG_BUFFER - 1 characters and still terminated.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  messageFunction(type, stream, indentNext, buffer, 0, indexes);
}

// Formats the message of a raised error, keeps it as the record's last error and hands it to
// messageFunction.
void emitError(ThreadData* threadData, const int* indexes, const char* format, va_list args) {
  char buffer[SIZE_LOG_BUFFER];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  if (threadData != nullptr) {
    static_assert(kLastErrorCapacity >= SIZE_LOG_BUFFER, "the last error holds a whole message");
    // Copies only the used part with its terminator. This happens before messageFunction is
    // called, so the stored text does not depend on what the sink does with the buffer.
    std::memcpy(threadData->lastError, buffer, std::strlen(buffer) + 1);
  }
  messageFunction(LOG_TYPE_DEBUG, LOG_ASSERT, 0, buffer, 0, indexes);
}

}  // namespace

// The result points into the record itself, so the next raised error or clearLastError changes the
// text behind it. Copy it if it must outlive either.
const char* lastErrorText(const ThreadData* threadData) { return threadData != nullptr ? threadData->lastError : ""; }

void clearLastError(ThreadData* threadData) {
  if (threadData != nullptr) threadData->lastError[0] = '\0';
}

namespace {
// Guards the indentation state (level, lastType, lastStream) and keeps the lines of one message
// together; standard output's own lock is held as well, against other writers of the process.
std::mutex messageMutex;

struct MessageLock {
  // As a member, the guard is acquired before the constructor body runs and released after the
  // destructor body. The order is therefore mutex, standard output, and the reverse on the way
  // out. The mutex is not recursive: code holding a MessageLock must not call messageText or the
  // close functions.
  std::lock_guard<std::mutex> guard{messageMutex};
  MessageLock() { krc_platform::lockStandardOutput(); }
  ~MessageLock() { krc_platform::unlockStandardOutput(); }
};
}  // namespace

// Splits the text at line ends and writes each piece at the stream's current depth. It does not
// test whether the stream is on; the print functions do that. For "a\nb" the first line carries
// the stream and type names and the second shows "|" in both columns. A non-zero subline
// suppresses the names on the first line too.
void messageText(int type, int stream, int indentNext, char* text, int subline, const int* equationIndexes) {
  (void)equationIndexes;
  stream = checkedStream(stream);
  type = checkedType(type);
  // Dropping const is harmless here because the text is only read.
  if (text == nullptr) text = const_cast<char*>("");
  const MessageLock lock;
  const char* line = text;
  bool first = true;
  for (;;) {
    const char* end = std::strchr(line, '\n');
    const size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
    const char* streamColumn = "|";
    const char* typeColumn = "|";
    if (first && subline == 0) {
      // A name is left out only inside an open block and when the previous line came from the same
      // stream. After an info header with indentNext, another info message shows "|" twice, while
      // a warning shows "|" and then "warning". Any line from another stream in between brings the
      // stream name back.
      const bool continues = stream == lastStream && level[stream] > 0;
      streamColumn = continues ? "|" : LOG_STREAM_NAME[stream];
      typeColumn = continues && type == lastType[stream] ? "|" : LOG_TYPE_DESC[type];
    }
    first = false;
    writeColumns(streamColumn, typeColumn, level[stream], line, length);
    lastType[stream] = type;
    lastStream = stream;
    if (end == nullptr) {
      std::fflush(stdout);
      // Raised only after the text is written, so a block's heading stays at the outer depth and
      // the messages after it move one step in.
      if (indentNext) level[stream]++;
      break;
    }
    line = end + 1;
    if (*line == '\0') break;  // a text ending in a line end ends after that line
  }
}

// The indentation levels change under the message lock, like in messageText.
void messageCloseText(int stream) {
  stream = checkedStream(stream);
  // The heading of a block on a disabled stream was not printed and raised no level, so its close
  // must not lower one either.
  if (!useStream[stream]) return;
  const MessageLock lock;
  if (level[stream] > 0) level[stream]--;
}

void messageCloseTextWarning(int stream) {
  stream = checkedStream(stream);
  // Warnings also appear on disabled streams when showAllWarnings is set. The close has to use
  // that same condition, or levels raised by such headings would stay up.
  if (!useStream[stream] && !showAllWarnings) return;
  const MessageLock lock;
  if (level[stream] > 0) level[stream]--;
}

// ---- print functions ----

void va_infoStreamPrint(int stream, int indentNext, const char* format, va_list args) {
  if (!streamOn(stream)) return;
  emit(LOG_TYPE_INFO, stream, indentNext, nullptr, format, args);
}

void infoStreamPrint(int stream, int indentNext, const char* format, ...) {
  // Tested before any formatting, so a disabled stream costs no vsnprintf.
  if (!streamOn(stream)) return;
  va_list args;
  va_start(args, format);
  emit(LOG_TYPE_INFO, stream, indentNext, nullptr, format, args);
  va_end(args);
}

void infoStreamPrintWithEquationIndexes(int stream, int indentNext, const int* indexes, const char* format, ...) {
  if (!streamOn(stream)) return;
  va_list args;
  va_start(args, format);
  emit(LOG_TYPE_INFO, stream, indentNext, indexes, format, args);
  va_end(args);
}

// The stream passed here may be out of range when showAllWarnings is set, which is why the warning
// functions map it with checkedStream before emitting.
static bool warningOn(int stream) { return showAllWarnings || streamOn(stream); }

void va_warningStreamPrint(int stream, int indentNext, const char* format, va_list args) {
  if (!warningOn(stream)) return;
  emit(LOG_TYPE_WARNING, checkedStream(stream), indentNext, nullptr, format, args);
}

void va_warningStreamPrintWithEquationIndexes(int stream, int indentNext, const int* indexes, const char* format,
                                              va_list args) {
  if (!warningOn(stream)) return;
  emit(LOG_TYPE_WARNING, checkedStream(stream), indentNext, indexes, format, args);
}

void warningStreamPrint(int stream, int indentNext, const char* format, ...) {
  if (!warningOn(stream)) return;
  va_list args;
  va_start(args, format);
  emit(LOG_TYPE_WARNING, checkedStream(stream), indentNext, nullptr, format, args);
  va_end(args);
}

void warningStreamPrintWithEquationIndexes(int stream, int indentNext, const int* indexes, const char* format, ...) {
  if (!warningOn(stream)) return;
  va_list args;
  va_start(args, format);
  emit(LOG_TYPE_WARNING, checkedStream(stream), indentNext, indexes, format, args);
  va_end(args);
}

// Errors are emitted whether or not their stream is switched on.
void va_errorStreamPrint(int stream, int indentNext, const char* format, va_list args) {
  emit(LOG_TYPE_ERROR, checkedStream(stream), indentNext, nullptr, format, args);
}

void va_errorStreamPrintWithEquationIndexes(int stream, int indentNext, const int* indexes, const char* format,
                                            va_list args) {
  emit(LOG_TYPE_ERROR, checkedStream(stream), indentNext, indexes, format, args);
}

void errorStreamPrint(int stream, int indentNext, const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(LOG_TYPE_ERROR, checkedStream(stream), indentNext, nullptr, format, args);
  va_end(args);
}

// ---- jump targets ----

JumpTarget* getBestJumpBuffer(ThreadData* threadData) {
  // Picks the target for an error that names none. The solver and simulation stages prefer
  // simulationJumpBuffer, then mrv_jumper, then globalJumpBuffer; other stages try mrv_jumper,
  // globalJumpBuffer and simulationJumpBuffer in that order. With no record, or no target in it,
  // there is nowhere to unwind to, so the process aborts after a line on standard error. It never
  // returns null.
  if (threadData == nullptr) threadData = boundThreadData();
  if (threadData == nullptr) {
    std::fprintf(stderr, "getBestJumpBuffer got mrv_jumper=%p, globalJumpBuffer=%p\n", nullptr, nullptr);
    std::abort();
  }
  switch (threadData->errorStage) {
    case ERROR_SIMULATION:
    case ERROR_INTEGRATOR:
    case ERROR_NONLINEARSOLVER:
    case ERROR_EVENTSEARCH:
    case ERROR_OPTIMIZE:
      if (threadData->simulationJumpBuffer != nullptr) return threadData->simulationJumpBuffer;
      // A stage without its own target still unwinds to the call's target when there is one.
      if (threadData->mrv_jumper != nullptr) return threadData->mrv_jumper;
      if (threadData->globalJumpBuffer != nullptr) return threadData->globalJumpBuffer;
      std::fprintf(stderr, "getBestJumpBuffer got simulationJumpBuffer=%p\n",
                   static_cast<void*>(threadData->simulationJumpBuffer));
      std::abort();
    default:
      if (threadData->mrv_jumper != nullptr) return threadData->mrv_jumper;
      if (threadData->globalJumpBuffer != nullptr) return threadData->globalJumpBuffer;
      if (threadData->simulationJumpBuffer != nullptr) return threadData->simulationJumpBuffer;
      std::fprintf(stderr, "getBestJumpBuffer got mrv_jumper=%p, globalJumpBuffer=%p\n",
                   static_cast<void*>(threadData->mrv_jumper), static_cast<void*>(threadData->globalJumpBuffer));
      std::abort();
  }
}

// Control does not come back from jumpTo, so the second call is reached only when preferred is
// null. In that case threadData may be null too, and getBestJumpBuffer falls back to the bound
// record.
void jumpToOrBest(ThreadData* threadData, JumpTarget* preferred) {
  if (preferred != nullptr) jumpTo(preferred);
  jumpTo(getBestJumpBuffer(threadData));
}

// ---- throw functions ----

void va_throwStreamPrint(ThreadData* threadData, const char* format, va_list args) {
  // Resolved before emitError, which stores the message only in a record it is given. Otherwise an
  // error raised with a null record would reach its target without leaving its text there.
  if (threadData == nullptr) threadData = boundThreadData();
  emitError(threadData, nullptr, format, args);
  jumpTo(getBestJumpBuffer(threadData));
}

void throwStreamPrint(ThreadData* threadData, const char* format, ...) {
  if (threadData == nullptr) threadData = boundThreadData();
  va_list args;
  va_start(args, format);
  emitError(threadData, nullptr, format, args);
  // The argument list must be ended before the jump, since nothing after jumpTo runs in this
  // function.
  va_end(args);
  jumpTo(getBestJumpBuffer(threadData));
}

void throwStreamPrintWithEquationIndexes(ThreadData* threadData, const int* indexes, const char* format, ...) {
  if (threadData == nullptr) threadData = boundThreadData();
  va_list args;
  va_start(args, format);
  emitError(threadData, indexes, format, args);
  va_end(args);
  jumpTo(getBestJumpBuffer(threadData));
}

// ---- termination store ----

char* TermMsg = nullptr;
// Bytes allocated for TermMsg, and 0 whenever formatting left TermMsg null for lack of memory.
// Code that replaces the buffer must update both under termMsgMutex.
size_t TermMsgCapacity = 0;
FILE_INFO TermInfo = kEmptyFileInfo;
// Set by recordTermination when its terminate argument is true; nothing in this unit's termination
// code sets it back to 0.
int terminationTerminate = 0;

namespace {
std::mutex termMsgMutex;  // two instances may terminate on two threads at once

// Frees the text buffer when static objects are destroyed, at process end or when the library is
// unloaded.
struct TermMsgRelease {
  ~TermMsgRelease() { std::free(TermMsg); }
} termMsgRelease;
}  // namespace

namespace {
// Formats into TermMsg; the caller holds termMsgMutex.
void formatTermMsg(const char* format, va_list args) {
  if (TermMsg == nullptr) {
    // The first buffer holds at least 2048 bytes, or twice the format's length plus one if that is
    // more. A format of 10 characters asks for 21 and gets 2048; one of 1500 gets 3001. The buffer
    // is then reused by later calls and replaced only when a message does not fit.
    const size_t wanted = 2 * std::strlen(format) + 1;
    TermMsgCapacity = wanted > 2047 ? wanted : 2048;
    TermMsg = static_cast<char*>(std::malloc(TermMsgCapacity));
    if (TermMsg == nullptr) {
      TermMsgCapacity = 0;
      return;
    }
  }
  va_list again;
  // The first vsnprintf uses up args, so the second attempt into a larger buffer needs its own
  // copy.
  va_copy(again, args);
  const int length = std::vsnprintf(TermMsg, TermMsgCapacity, format, args);
  // A length equal to the capacity already lost its last character to the terminator, hence >=.
  // For a message of 5000 characters the new buffer has 10001 bytes. The old contents need no
  // copying because the whole message is formatted again.
  if (length >= 0 && static_cast<size_t>(length) >= TermMsgCapacity) {
    std::free(TermMsg);
    TermMsgCapacity = 2 * static_cast<size_t>(length) + 1;
    TermMsg = static_cast<char*>(std::malloc(TermMsgCapacity));
    // Pointer and capacity go to null and 0 together, so the next call allocates afresh instead of
    // writing to the freed buffer.
    if (TermMsg == nullptr) {
      TermMsgCapacity = 0;
    } else {
      std::vsnprintf(TermMsg, TermMsgCapacity, format, again);
    }
  }
  va_end(again);
}

// The whole termination record (flag, text, location) is written under one lock.
void recordTermination(bool terminate, const FILE_INFO& info, const char* format, va_list args) {
  std::lock_guard<std::mutex> lock(termMsgMutex);
  // The flag is only ever raised here: recording a text with terminate false leaves an earlier
  // termination request standing.
  if (terminate) terminationTerminate = 1;
  formatTermMsg(format, args);
  TermInfo = info;
}
}  // namespace

// Replaces only the text; TermInfo and terminationTerminate keep their values.
void setTermMsg(const char* format, va_list args) {
  std::lock_guard<std::mutex> lock(termMsgMutex);
  formatTermMsg(format, args);
}

// Builds the va_list that recordTermination needs from plain arguments. The mutex is released on
// return, so a caller that jumps afterwards does not leave it locked.
static void recordTerminationText(const FILE_INFO& info, const char* format, ...) {
  va_list args;
  va_start(args, format);
  recordTermination(false, info, format, args);
  va_end(args);
}

// ---- simulation implementations of the hooks ----

namespace {

// Hands a prepared text to messageFunction.
void emitText(int type, int stream, const int* indexes, char* text) { messageFunction(type, stream, 0, text, 0, indexes); }

// The assertion rule: the error stage decides whether the message is shown and where the jump goes.
[[noreturn]] void assertByStage(ThreadData* threadData, const int* indexes, char* text) {
  if (threadData == nullptr) threadData = boundThreadData();
  // Without a record the stage is ERROR_UNKNOWN, which leads to the default branch. The named
  // cases can therefore dereference threadData without a test.
  const int stage = threadData != nullptr ? threadData->errorStage : ERROR_UNKNOWN;
  switch (stage) {
    case ERROR_SIMULATION:
    case ERROR_EVENTSEARCH:
      emitText(LOG_TYPE_ERROR, LOG_ASSERT, indexes, text);
      jumpToOrBest(threadData, threadData->simulationJumpBuffer);
    // Inside the integrator or a nonlinear solve the solver's own stream decides whether the
    // message is shown; it is written on "assert" like every other assertion.
    case ERROR_INTEGRATOR:
      // Assertions failing at trial points are part of a solver's normal search, so they stay
      // silent unless LOG_SOLVER is on. The jump is taken either way.
      if (streamOn(LOG_SOLVER)) emitText(LOG_TYPE_ERROR, LOG_ASSERT, indexes, text);
      jumpToOrBest(threadData, threadData->simulationJumpBuffer);
    case ERROR_NONLINEARSOLVER:
      if (streamOn(LOG_NLS)) emitText(LOG_TYPE_ERROR, LOG_ASSERT, indexes, text);
      jumpToOrBest(threadData, threadData->simulationJumpBuffer);
    case ERROR_EVENTHANDLING:
      emitText(LOG_TYPE_ERROR, LOG_ASSERT, indexes, text);
      // With both targets null, jumpToOrBest still asks getBestJumpBuffer, which for this stage
      // ends at simulationJumpBuffer.
      jumpToOrBest(threadData, threadData->mrv_jumper != nullptr ? threadData->mrv_jumper
                                                                 : threadData->globalJumpBuffer);
    default:
      emitText(LOG_TYPE_ERROR, LOG_ASSERT, indexes, text);
      // Prints a second message, stores it as the last error and jumps to the best target,
      // aborting when there is none.
      throwStreamPrint(threadData, "Untreated assertion has been detected.");
  }
}

void printLocation(FILE* file, const FILE_INFO& info) {
  std::fprintf(file, "[%s:%d:%d-%d:%d:%s]", textOrPlaceholder(info.fileName), info.lineStart, info.colStart,
               info.lineEnd, info.colEnd, info.readOnly ? "readonly" : "writable");
}

}  // namespace

void krc_assert_simulation(ThreadData* threadData, FILE_INFO info, const char* format, ...) {
  (void)info;
  // The message is formatted completely and its argument list ended before assertByStage, which
  // does not return.
  char text[SIZE_LOG_BUFFER];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  assertByStage(threadData, nullptr, text);
}

void krc_assert_simulation_withEquationIndexes(ThreadData* threadData, FILE_INFO info, const int* indexes,
                                               const char* format, ...) {
  (void)info;
  char text[SIZE_LOG_BUFFER];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  assertByStage(threadData, indexes, text);
}

void krc_assert_warning_simulation(FILE_INFO info, const char* format, ...) {
  (void)info;
  va_list args;
  va_start(args, format);
  // Returns to the caller after the warning, unlike the assertion hooks. It is printed when
  // LOG_ASSERT is on or showAllWarnings is set.
  va_warningStreamPrintWithEquationIndexes(LOG_ASSERT, 0, nullptr, format, args);
  va_end(args);
}

void krc_assert_warning_simulation_withEquationIndexes(FILE_INFO info, const int* indexes, const char* format, ...) {
  (void)info;
  va_list args;
  va_start(args, format);
  va_warningStreamPrintWithEquationIndexes(LOG_ASSERT, 0, indexes, format, args);
  va_end(args);
}

// Only records the request and returns; the calling code runs on, and the simulation has to look
// at terminationTerminate to stop. krc_terminate_function, by contrast, jumps.
void krc_terminate_simulation(FILE_INFO info, const char* format, ...) {
  va_list args;
  va_start(args, format);
  recordTermination(true, info, format, args);
  va_end(args);
}

void krc_throw_simulation(ThreadData* threadData) {
  // Leaves a text for whoever handles the jump, but passes false, so the flag is not raised. It
  // must come first, because the jump does not return.
  recordTerminationText(kEmptyFileInfo, "%s", "Assertion triggered by external C function");
  if (threadData == nullptr) threadData = boundThreadData();
  // Without an mrv_jumper the error still unwinds to the best target the thread has.
  jumpToOrBest(threadData, threadData != nullptr ? threadData->mrv_jumper : nullptr);
}

namespace {
// Standard error: the location, a prefix, the formatted message and "!".
void reportOnStderr(FILE_INFO info, const char* prefix, const char* format, va_list args) {
  // Writes straight to standard error, bypassing the streams, the message lock and the record's
  // last error.
  char buffer[SIZE_LOG_BUFFER];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  printLocation(stderr, info);
  std::fprintf(stderr, "%s%s!\n", prefix, buffer);
  std::fflush(stderr);
}

// Used by the function variants of the hooks: globalJumpBuffer is taken regardless of errorStage,
// and the best available target only when it is null.
[[noreturn]] void jumpToGlobal(ThreadData* threadData) {
  if (threadData == nullptr) threadData = boundThreadData();
  jumpToOrBest(threadData, threadData != nullptr ? threadData->globalJumpBuffer : nullptr);
}
}  // namespace

void krc_assert_function(ThreadData* threadData, FILE_INFO info, const char* format, ...) {
  va_list args;
  va_start(args, format);
  reportOnStderr(info, "Vexil Assert: ", format, args);
  va_end(args);
  jumpToGlobal(threadData);
}

void krc_assert_warning_function(FILE_INFO info, const char* format, ...) {
  va_list args;
  va_start(args, format);
  reportOnStderr(info, "Warning, assertion triggered: ", format, args);
  va_end(args);
}

void krc_terminate_function(FILE_INFO info, const char* format, ...) {
  va_list args;
  va_start(args, format);
  reportOnStderr(info, "Vexil Terminate: ", format, args);
  va_end(args);
  jumpToGlobal(nullptr);
}

void krc_throw_function(ThreadData* threadData) { jumpToGlobal(threadData); }

extern "C" {
// Assertions are raised through these pointers, so their behaviour can be switched at run time.
// The function variants above match the signatures of krc_assert, krc_assert_warning,
// krc_terminate and krc_throw and can be assigned to them. A replacement for krc_assert or
// krc_throw should not return, as both defaults leave by a jump.
KRC_EXPORT void (*krc_assert)(ThreadData* threadData, FILE_INFO info, const char* format, ...) = krc_assert_simulation;
KRC_EXPORT void (*krc_assert_withEquationIndexes)(ThreadData* threadData, FILE_INFO info, const int* indexes,
                                                  const char* format,
                                                  ...) = krc_assert_simulation_withEquationIndexes;
KRC_EXPORT void (*krc_assert_warning)(FILE_INFO info, const char* format, ...) = krc_assert_warning_simulation;
KRC_EXPORT void (*krc_assert_warning_withEquationIndexes)(FILE_INFO info, const int* indexes, const char* format,
                                                          ...) = krc_assert_warning_simulation_withEquationIndexes;
KRC_EXPORT void (*krc_terminate)(FILE_INFO info, const char* format, ...) = krc_terminate_simulation;
KRC_EXPORT void (*krc_throw)(ThreadData* threadData) = krc_throw_simulation;

KRC_EXPORT void printInfo(FILE* file, FILE_INFO info) {
  if (file == nullptr) return;
  printLocation(file, info);
}
}

// Goes through the replaceable hook, so the installed variant decides where running out of memory
// unwinds to.
void mrv_do_out_of_memory() { krc_assert(boundThreadData(), kEmptyFileInfo, "Out of memory!"); }

void mrv_catch_dummy_fn() {}

// ---- division and NaN reporters ----

double division_error_equation_time(ThreadData* threadData, double a, double b, const char* expressionText,
                                    const int* equationIndexes, double time, int noThrow) {
  // With noThrow the division is only reported and the divisor b handed back, so the caller can go
  // on with it. Otherwise the function leaves through the throw and yields no value, which is why
  // no return follows.
  if (noThrow) {
    warningStreamPrintWithEquationIndexes(LOG_UTIL, 0, equationIndexes,
                                          "solver will try to handle division by zero at time %.16g: %s", time,
                                          textOrPlaceholder(expressionText));
    return b;
  }
  throwStreamPrintWithEquationIndexes(threadData, equationIndexes,
                                      "division by zero at time %.16g, (a=%.16g) / (b=%.16g), where divisor b "
                                      "expression is: %s",
                                      time, a, b, textOrPlaceholder(expressionText));
}

double division_error_time(ThreadData* threadData, double b, const char* expressionText, double time,
                           const char* file, long line, int noThrow) {
  if (noThrow) {
    warningStreamPrint(LOG_UTIL, 0, "division by zero in partial equation: %s\nat Time=%f\nsolver will try to handle that.",
                       textOrPlaceholder(expressionText), time);
    return b;
  }
  // The detailed text goes out as a warning first; the raised error, and with it the stored last
  // error, holds only the short text.
  warningStreamPrint(LOG_STDOUT, 0, "division by zero in partial equation: %s\nat Time=%f\n[line] %ld | [file] %s",
                     textOrPlaceholder(expressionText), time, line, textOrPlaceholder(file));
  throwStreamPrint(threadData, "division by zero");
}

double division_error(ThreadData* threadData, double b, const char* expressionText, const char* file, long line) {
  (void)b;
  warningStreamPrint(LOG_STDOUT, 0, "division by zero in partial equation: %s\n[line] %ld | [file] %s",
                     textOrPlaceholder(expressionText), line, textOrPlaceholder(file));
  throwStreamPrint(threadData, "division by zero");
}

double isnan_error(ThreadData* threadData, double x, const char* expressionText, const char* file, long line) {
  // An ordinary value passes through unchanged, infinities included; only NaN is reported and
  // raised.
  if (!std::isnan(x)) return x;
  warningStreamPrint(LOG_STDOUT, 0, "division result in NAN in partial equation: %s\n[line] %ld | [file] %s",
                     textOrPlaceholder(expressionText), line, textOrPlaceholder(file));
  throwStreamPrint(threadData, "division by zero");
}

// Stricter than isnan_error: infinities as well as NaN give 0.
int valid_number(double x) { return std::isfinite(x) ? 1 : 0; }

// ---- stream switch sets (no caller in the unit) ----

void initDumpSystem() {
  // Also clears the indentation state, so messages after it start at depth 0 with full names.
  for (int i = 0; i < SIM_LOG_MAX; ++i) {
    useStream[i] = 0;
    level[i] = 0;
    lastType[i] = 0;
  }
  useStream[LOG_STDOUT] = 1;
  useStream[LOG_ASSERT] = 1;
  useStream[LOG_SUCCESS] = 1;
}

static bool alwaysOnStream(int stream) { return stream == LOG_STDOUT || stream == LOG_ASSERT || stream == LOG_SUCCESS; }

void deactivateLogging() {
  // A second call without a reactivation in between must not run, or the backup would be
  // overwritten with the already reduced switches.
  if (!streamsActive) return;
  for (int i = 0; i < SIM_LOG_MAX; ++i) {
    backupUseStream[i] = useStream[i];
    useStream[i] = alwaysOnStream(i) ? 1 : 0;
  }
  streamsActive = 0;
}

void reactivateLogging() {
  if (streamsActive == 1) return;
  for (int i = 0; i < SIM_LOG_MAX; ++i) {
    // The always-on streams keep their present switch; the backup is applied to the others only.
    if (!alwaysOnStream(i)) useStream[i] = backupUseStream[i];
  }
  streamsActive = 1;
}

// ---- thread key ----

extern "C" {
KRC_EXPORT pthread_key_t mrv_thread_data_key;
KRC_EXPORT pthread_once_t mrv_init_once = PTHREAD_ONCE_INIT;
}

namespace {
// Written once inside pthread_once, which makes the result visible to every thread that returns
// from it.
bool threadKeyValid = false;
// Set once the key exists, so that the binding of every call skips the once-control.
std::atomic<bool> threadKeyReady{false};
// No destructor is registered with the key: a thread that ends does not free the record bound to
// it, so ownership stays with whoever created the record.
void createThreadKey() { threadKeyValid = pthread_key_create(&mrv_thread_data_key, nullptr) == 0; }

// The key goes with the library: every load of the unit creates a key of its own, so an importer
// that loads and unloads it again and again would otherwise use up the process's keys.
struct ThreadKeyRelease {
  ~ThreadKeyRelease() {
    if (threadKeyValid) pthread_key_delete(mrv_thread_data_key);
  }
} threadKeyRelease;
}  // namespace

bool ensureThreadKey() {
  if (threadKeyReady.load(std::memory_order_acquire)) return true;
  // Concurrent first callers wait here until the key exists. The creation is tried only once: if
  // it fails, each later call comes through here again and returns false.
  pthread_once(&mrv_init_once, createThreadKey);
  // The release store pairs with the acquire load above, so a thread that sees true also sees the
  // finished key.
  if (threadKeyValid) threadKeyReady.store(true, std::memory_order_release);
  return threadKeyValid;
}

// Null means either that nothing is bound to this thread or that the key could not be created;
// callers cannot tell the two apart.
ThreadData* boundThreadData() {
  if (!ensureThreadKey()) return nullptr;
  return static_cast<ThreadData*>(pthread_getspecific(mrv_thread_data_key));
}

// The binding holds for the calling thread only and replaces an earlier one without saving it.
// False means the record is not bound.
bool bindThreadData(ThreadData* threadData) {
  if (!ensureThreadKey()) return false;
  return pthread_setspecific(mrv_thread_data_key, threadData) == 0;
}

void unbindThreadData(ThreadData* threadData) {
  // Clears the binding only if it is this record's, so releasing one instance does not cut off
  // another bound to the same thread since.
  if (threadData != nullptr && boundThreadData() == threadData) bindThreadData(nullptr);
}

extern "C" {
KRC_EXPORT void mrv_init_nogc(void) { ensureThreadKey(); }

// Ends the whole process with status 1; callers that need just the thread key use mrv_init_nogc.
KRC_EXPORT void mrv_init(void) {
  std::fputs("Error: called mrv_init (requesting garbage collection) when KRC was compiled with a minimal runtime "
             "system.",
             stderr);
  std::fflush(stderr);
  std::exit(1);
}
}
