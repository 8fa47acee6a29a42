// Messages to the importer's logger: the eleven categories, the category test, and the
// assertion hooks that route model assertions to the logger of the running instance.
#pragma once

#include <cstdarg>

#include "fmi2/fmu_instance.h"
#include "base/model_types.h"

extern const char* const logCategoriesNames[NUMBER_OF_CATEGORIES];

// True when `category` is enabled for the instance, directly or through "logAll". Inline: every
// exported call tests its trace category, most often with it off.
inline bool isCategoryLogged(const FmuInstance* c, int categoryIndex) {
  if (c == nullptr || c->functions == nullptr || c->functions->logger == nullptr) return false;
  if (categoryIndex < 0 || categoryIndex >= NUMBER_OF_CATEGORIES) return false;
  return c->logCategories[categoryIndex] != 0 || c->logCategories[category::logAll] != 0;
}

// Never defined: lets the compiler check a logger format against its arguments.
int fmiLogFormatCheck(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Calls the instance's logger with a category name, a format and its arguments, unconditionally.
#define FMI_LOG_ALWAYS(c, status, categoryName, ...)                                                  \
  ((void)sizeof(fmiLogFormatCheck(__VA_ARGS__)),                                                    \
   (c)->functions->logger((c)->componentEnvironment, (c)->instanceName, (status), (categoryName),   \
                          __VA_ARGS__))

// Calls the instance's logger when `categoryIndex` is enabled.
#define FMI_LOG(c, categoryIndex, status, ...)                                                        \
  do {                                                                                              \
    if (isCategoryLogged((c), (categoryIndex)))                                                     \
      FMI_LOG_ALWAYS((c), (status), logCategoriesNames[(categoryIndex)], __VA_ARGS__);              \
  } while (0)

// Trace of an exported call (status fmi2OK, category "logFmi2Call").
#define FMI_TRACE(c, ...) FMI_TRACE_WHEN(isCategoryLogged((c), category::logFmi2Call), (c), __VA_ARGS__)

// The same with the category test made by the caller (`on`), once for a loop of traces.
#define FMI_TRACE_WHEN(on, c, ...)                                                                  \
  do {                                                                                              \
    if (on) FMI_LOG_ALWAYS((c), fmi2OK, logCategoriesNames[category::logFmi2Call], __VA_ARGS__);    \
  } while (0)

// The assertion hooks installed by fmi2Instantiate.
void krc_assert_fmi(ThreadData* threadData, FILE_INFO info, const char* format, ...);
void krc_assert_fmi_warning(FILE_INFO info, const char* format, ...);
void krc_assert_fmi_common(ThreadData* threadData, fmi2Status status, int categoryIndex, FILE_INFO info,
                           const char* format, va_list args);
