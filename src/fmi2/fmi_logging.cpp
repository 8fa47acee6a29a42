// The logging bridge: category names and tests, fmi2SetDebugLogging, and the assertion hooks
// that hand model assertions to the importer's logger.
#include "fmi2/fmi_logging.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/thread_data.h"

// Filters messages by category and passes them to the importer's logger. This array ties each name
// to its index: fmi2SetDebugLogging looks a name up here and sets the flag at the same position in
// logCategories, which isCategoryLogged later tests, so the order must match the category
// constants. An assertion runs through krc_assert_fmi or krc_assert_fmi_warning into
// krc_assert_fmi_common, which tests the category, builds the text and logs it; the error hook
// then jumps away, while the warning hook returns to its caller.
const char* const logCategoriesNames[NUMBER_OF_CATEGORIES] = {
    "logEvents",      "logSingularLinearSystems", "logNonlinearSystems", "logDynamicStateSelection",
    "logStatusWarning", "logStatusDiscard",       "logStatusError",      "logStatusFatal",
    "logStatusPending", "logAll",                 "logFmi2Call",
};

FMI2_EXPORT fmi2Status fmi2SetDebugLogging(fmi2Component component, fmi2Boolean loggingOn, size_t nCategories,
                                              const fmi2String categories[]) {
  FmuInstance* c = asInstance(component);
  if (c == nullptr) return fmi2Error;
  if (nCategories > 0 && categories == nullptr) {
    FMI_LOG(c, category::logStatusError, fmi2Error, "%s: Invalid argument %s = NULL.", "fmi2SetDebugLogging",
            "categories[]");
    return fmi2Error;
  }
  c->loggingOn = loggingOn;
  if (nCategories == 0) {
    for (int& flag : c->logCategories) flag = loggingOn;
  } else {
    // Clearing first makes the list replace the earlier selection. With loggingOn true and only
    // "logEvents" named, flag 0 is the one left set; with loggingOn false all flags end at 0.
    for (int& flag : c->logCategories) flag = 0;
    for (size_t i = 0; i < nCategories; ++i) {
      const char* name = categories[i];
      bool known = false;
      for (int j = 0; name != nullptr && j < NUMBER_OF_CATEGORIES; ++j) {
        if (std::strcmp(name, logCategoriesNames[j]) == 0) {
          c->logCategories[j] = loggingOn;
          known = true;
          break;
        }
      }
      // An unknown or null name only draws a warning, sent whatever the category flags say, and
      // the remaining names are still handled.
      if (!known)
        FMI_LOG_ALWAYS(c, fmi2Warning, logCategoriesNames[category::logStatusError],
                       "logging category '%s' is not supported by model", textOrNull(name));
    }
  }
  FMI_TRACE(c, "fmi2SetDebugLogging");
  return fmi2OK;
}

namespace {

std::string formatMessage(const char* format, va_list args) {
  if (format == nullptr) return textOrNull(format);
  va_list measure;
  // The measuring pass uses up its va_list, so it runs on a copy and leaves args for the second
  // pass.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length), '\0');
  // For "x=%d" with 12 the length is 4, so 5 bytes are offered and the terminator lands on the
  // string's own.
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace

void krc_assert_fmi_common(ThreadData* threadData, fmi2Status status, int categoryIndex, FILE_INFO info,
                           const char* format, va_list args) {
  FmuInstance* c = threadData != nullptr ? threadData->fmuInstance : nullptr;
  if (c == nullptr || c->functions == nullptr || c->functions->logger == nullptr) return;
  if (!isCategoryLogged(c, categoryIndex)) return;
  // The text is complete here and later goes out through "%s", so a percent sign in it is not read
  // as a conversion.
  const std::string message = formatMessage(format, args);
  const char* name = logCategoriesNames[categoryIndex];
  if (info.lineStart != 0)
    FMI_LOG_ALWAYS(c, status, name, "%s:%d: %s", textOrNull(info.fileName), info.lineStart, message.c_str());
  else
    FMI_LOG_ALWAYS(c, status, name, "%s", message.c_str());
}

void krc_assert_fmi(ThreadData* threadData, FILE_INFO info, const char* format, ...) {
  if (threadData == nullptr) threadData = boundThreadData();
  va_list args;
  va_start(args, format);
  krc_assert_fmi_common(threadData, fmi2Error, category::logStatusError, info, format, args);
  va_end(args);
  // The target is chosen like a throw does: inside a nonlinear solve that is the solver's own.
  if (threadData == nullptr) throwStreamPrint(nullptr, "Untreated assertion has been detected.");
  jumpTo(getBestJumpBuffer(threadData));
}

void krc_assert_fmi_warning(FILE_INFO info, const char* format, ...) {
  va_list args;
  va_start(args, format);
  krc_assert_fmi_common(boundThreadData(), fmi2Warning, category::logStatusWarning, info, format, args);
  va_end(args);
}
