// Messages to the importer's logger: the category test, the formatting and delivery through the
// instance's front, the category switches, and the assertion hooks that route model assertions to
// the logger of the running instance.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "base/model_types.h"
#include "runtime/fmu_instance.h"

// True when `category` is enabled for the instance, directly or through "logAll". Inline: every
// exported call tests its trace category, most often with it off.
inline bool isCategoryLogged(const FmuInstance* c, int categoryIndex) {
  if (c == nullptr || c->importerLogger == nullptr || c->front == nullptr) return false;
  if (categoryIndex < 0 || categoryIndex >= NUMBER_OF_CATEGORIES) return false;
  return c->logCategories[categoryIndex] != 0 || c->logCategories[category::logAll] != 0;
}

inline const char* categoryName(const FmuInstance* c, int categoryIndex) {
  return c->front->categoryNames[categoryIndex];
}

// Formats the message and hands it to the instance's logger, unconditionally (the instance must
// have a logger).
void fmiLog(const FmuInstance* c, FmiStatus status, const char* categoryName, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void fmiLogV(const FmuInstance* c, FmiStatus status, const char* categoryName, const char* format, va_list args);

// Calls the instance's logger with a category name, a format and its arguments, unconditionally.
#define FMI_LOG_ALWAYS(c, status, categoryText, ...) fmiLog((c), (status), (categoryText), __VA_ARGS__)

// Calls the instance's logger when `categoryIndex` is enabled.
#define FMI_LOG(c, categoryIndex, status, ...)                                                        \
  do {                                                                                              \
    if (isCategoryLogged((c), (categoryIndex)))                                                     \
      fmiLog((c), (status), categoryName((c), (categoryIndex)), __VA_ARGS__);                       \
  } while (0)

// Trace of an exported call (status OK, the front's call-trace category).
#define FMI_TRACE(c, ...) FMI_TRACE_WHEN(isCategoryLogged((c), category::logCalls), (c), __VA_ARGS__)

// The same with the category test made by the caller (`on`), once for a loop of traces.
#define FMI_TRACE_WHEN(on, c, ...)                                                                  \
  do {                                                                                              \
    if (on) fmiLog((c), fmiOK, categoryName((c), category::logCalls), __VA_ARGS__);                 \
  } while (0)

// How a message names the variable with value reference `vr` of a type ('r', 'i', 'b', 's'):
// "#r3#" where the front's references carry the type, "#3#" where they do not.
struct ReferenceText {
  ReferenceText(const FmuInstance* c, char type, ValueReference vr);
  char text[24];
};

// Sets loggingOn and the category flags: with no categories every flag takes loggingOn; otherwise
// only the named ones do, the others are cleared, and a name the front does not know is reported
// (status warning, "logStatusError", whatever the flags). Then traces `functionName`.
void setDebugLogging(FmuInstance* c, const char* functionName, bool loggingOn, size_t nCategories,
                     const char* const categories[]);

// The assertion hooks installed at instantiation.
void krc_assert_fmi(ThreadData* threadData, FILE_INFO info, const char* format, ...);
void krc_assert_fmi_warning(FILE_INFO info, const char* format, ...);
void krc_assert_fmi_common(ThreadData* threadData, FmiStatus status, int categoryIndex, FILE_INFO info,
                           const char* format, va_list args);
