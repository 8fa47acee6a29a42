// Runtime log streams, message printing by severity, and errors that unwind to a jump target.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "base/model_types.h"
#include "base/thread_data.h"

enum LogStream {
  LOG_UNKNOWN = 0, LOG_STDOUT, LOG_ASSERT, LOG_DASSL, LOG_DASSL_STATES, LOG_DEBUG, LOG_DSS, LOG_DSS_JAC,
  LOG_DT, LOG_DT_CONS, LOG_EVENTS, LOG_EVENTS_V, LOG_INIT, LOG_INIT_HOMOTOPY, LOG_INIT_V, LOG_IPOPT,
  LOG_IPOPT_FULL, LOG_IPOPT_JAC, LOG_IPOPT_HESSE, LOG_IPOPT_ERROR, LOG_JAC, LOG_LS, LOG_LS_V, LOG_NLS,
  LOG_NLS_V, LOG_NLS_HOMOTOPY, LOG_NLS_JAC, LOG_NLS_JAC_TEST, LOG_NLS_RES, LOG_NLS_EXTRAPOLATE,
  LOG_RES_INIT, LOG_RT, LOG_SIMULATION, LOG_SOLVER, LOG_SOLVER_V, LOG_SOLVER_CONTEXT, LOG_SOTI, LOG_STATS,
  LOG_STATS_V, LOG_SUCCESS, LOG_UTIL, LOG_ZEROCROSSINGS,
  SIM_LOG_MAX
};

enum LogType { LOG_TYPE_UNKNOWN = 0, LOG_TYPE_INFO, LOG_TYPE_WARNING, LOG_TYPE_ERROR, LOG_TYPE_ASSERT, LOG_TYPE_DEBUG, LOG_TYPE_MAX };

extern const char* LOG_STREAM_NAME[SIM_LOG_MAX];
extern const char* LOG_STREAM_DESC[SIM_LOG_MAX];
extern const char* LOG_TYPE_DESC[LOG_TYPE_MAX];

// Process-wide logging state.
extern int useStream[SIM_LOG_MAX];
extern int level[SIM_LOG_MAX];
extern int lastType[SIM_LOG_MAX];
extern int lastStream;
extern int showAllWarnings;
extern int streamsActive;
extern int backupUseStream[SIM_LOG_MAX];

extern void (*messageFunction)(int type, int stream, int indentNext, char* text, int subline,
                               const int* equationIndexes);
extern void (*messageClose)(int stream);
extern void (*messageCloseWarning)(int stream);

// True when a message on `stream` would be printed; callers test it before building costly texts.
inline bool streamOn(int stream) { return stream >= 0 && stream < SIM_LOG_MAX && useStream[stream] != 0; }

// Text printed for a null "%s" argument.
inline constexpr const char* NULL_TEXT_PLACEHOLDER = "(null)";

// Capacity of the print functions' formatting buffer; longer texts are cut.
inline constexpr int SIZE_LOG_BUFFER = 2048;

// The default message writer: standard output, one line per line of text, in the stream format.
void messageText(int type, int stream, int indentNext, char* text, int subline, const int* equationIndexes);
void messageCloseText(int stream);
void messageCloseTextWarning(int stream);

void infoStreamPrint(int stream, int indentNext, const char* format, ...) __attribute__((format(printf, 3, 4)));
void infoStreamPrintWithEquationIndexes(int stream, int indentNext, const int* indexes, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void va_infoStreamPrint(int stream, int indentNext, const char* format, va_list args);
void warningStreamPrint(int stream, int indentNext, const char* format, ...) __attribute__((format(printf, 3, 4)));
void warningStreamPrintWithEquationIndexes(int stream, int indentNext, const int* indexes, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void va_warningStreamPrint(int stream, int indentNext, const char* format, va_list args);
void va_warningStreamPrintWithEquationIndexes(int stream, int indentNext, const int* indexes, const char* format,
                                              va_list args);
void errorStreamPrint(int stream, int indentNext, const char* format, ...) __attribute__((format(printf, 3, 4)));
void va_errorStreamPrint(int stream, int indentNext, const char* format, va_list args);
void va_errorStreamPrintWithEquationIndexes(int stream, int indentNext, const int* indexes, const char* format,
                                            va_list args);

[[noreturn]] void throwStreamPrint(ThreadData* threadData, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void throwStreamPrintWithEquationIndexes(ThreadData* threadData, const int* indexes, const char* format,
                                                      ...) __attribute__((format(printf, 3, 4)));
[[noreturn]] void va_throwStreamPrint(ThreadData* threadData, const char* format, va_list args);

// The throw functions keep the text of the error they raise in the ThreadData they raise it on
// (threadData, or the bound one when null). lastErrorText gives it ("" when none or for a null
// record); clearLastError forgets it before a step whose failure is to be reported.
const char* lastErrorText(const ThreadData* threadData);
void clearLastError(ThreadData* threadData);

// Picks the jump target for an error by the thread's error stage.
JumpTarget* getBestJumpBuffer(ThreadData* threadData);

// Replaceable hooks, called by generated code and the runtime.
extern "C" {
KRC_EXPORT extern void (*krc_assert)(ThreadData* threadData, FILE_INFO info, const char* format, ...);
KRC_EXPORT extern void (*krc_assert_withEquationIndexes)(ThreadData* threadData, FILE_INFO info,
                                                         const int* indexes, const char* format, ...);
KRC_EXPORT extern void (*krc_assert_warning)(FILE_INFO info, const char* format, ...);
KRC_EXPORT extern void (*krc_assert_warning_withEquationIndexes)(FILE_INFO info, const int* indexes,
                                                                 const char* format, ...);
KRC_EXPORT extern void (*krc_terminate)(FILE_INFO info, const char* format, ...);
KRC_EXPORT extern void (*krc_throw)(ThreadData* threadData);
// Writes "[file:lineStart:colStart-lineEnd:colEnd:readonly|writable]" to file.
KRC_EXPORT void printInfo(FILE* file, FILE_INFO info);
}

void krc_assert_simulation(ThreadData* threadData, FILE_INFO info, const char* format, ...);
void krc_assert_simulation_withEquationIndexes(ThreadData* threadData, FILE_INFO info, const int* indexes,
                                               const char* format, ...);
void krc_assert_warning_simulation(FILE_INFO info, const char* format, ...);
void krc_assert_warning_simulation_withEquationIndexes(FILE_INFO info, const int* indexes, const char* format, ...);
void krc_terminate_simulation(FILE_INFO info, const char* format, ...);
void krc_throw_simulation(ThreadData* threadData);

// Stand-alone variants (no caller in the unit): report on standard error.
void krc_assert_function(ThreadData* threadData, FILE_INFO info, const char* format, ...);
void krc_assert_warning_function(FILE_INFO info, const char* format, ...);
void krc_terminate_function(FILE_INFO info, const char* format, ...);
void krc_throw_function(ThreadData* threadData);

// Jumps to `preferred` when it is set, otherwise to getBestJumpBuffer(threadData).
[[noreturn]] void jumpToOrBest(ThreadData* threadData, JumpTarget* preferred);

// Termination store.
extern char* TermMsg;
extern size_t TermMsgCapacity;
extern FILE_INFO TermInfo;
extern int terminationTerminate;
void setTermMsg(const char* format, va_list args);

void mrv_do_out_of_memory();
void mrv_catch_dummy_fn();

// Division and NaN reporters used by model code.
double division_error_equation_time(ThreadData* threadData, double a, double b, const char* expressionText,
                                    const int* equationIndexes, double time, int noThrow);
double division_error_time(ThreadData* threadData, double b, const char* expressionText, double time,
                           const char* file, long line, int noThrow);
double division_error(ThreadData* threadData, double b, const char* expressionText, const char* file, long line);
double isnan_error(ThreadData* threadData, double x, const char* expressionText, const char* file, long line);
int valid_number(double x);

void initDumpSystem();
void deactivateLogging();
void reactivateLogging();
