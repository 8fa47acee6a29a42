// The logging bridge: formatting and delivery of the importer's messages, the category switches,
// and the assertion hooks that hand model assertions to the importer's logger.
#include "runtime/fmi_logging.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/thread_data.h"

namespace {

// Formats into `shortText` when the message fits, into `longText` otherwise; returns the text.
const char* formatMessage(char (&shortText)[512], std::string& longText, const char* format, va_list args) {
  if (format == nullptr) return textOrNull(format);
  va_list measure;
  // Measuring consumes an argument list, so it runs on a copy and leaves args intact for the
  // second pass below.
  va_copy(measure, args);
  const int length = std::vsnprintf(shortText, sizeof shortText, format, measure);
  va_end(measure);
  if (length < 0) return "";
  // Strictly less, because the returned length excludes the terminator: 511 characters fit, 512 go
  // to the long text.
  if (static_cast<size_t>(length) < sizeof shortText) return shortText;
  longText.assign(static_cast<size_t>(length), '\0');
  // The size passed includes the string's own terminator position; for 600 characters it is 601,
  // so nothing is cut off.
  std::vsnprintf(longText.data(), longText.size() + 1, format, args);
  return longText.c_str();
}

}  // namespace

// The text points into this function's locals, so it is valid only while deliver runs. A missing
// instance, logger or front drops the message silently.
void fmiLogV(const FmuInstance* c, FmiStatus status, const char* categoryText, const char* format, va_list args) {
  if (c == nullptr || c->importerLogger == nullptr || c->front == nullptr) return;
  char shortText[512];
  std::string longText;
  const char* text = formatMessage(shortText, longText, format, args);
  c->front->deliver(c, status, categoryText, text);
}

void fmiLog(const FmuInstance* c, FmiStatus status, const char* categoryText, const char* format, ...) {
  va_list args;
  va_start(args, format);
  fmiLogV(c, status, categoryText, format, args);
  va_end(args);
}

ReferenceText::ReferenceText(const FmuInstance* c, char type, ValueReference vr) {
  // The longest result, a type letter with a ten-digit reference, takes 13 characters and the
  // terminator, well within the 24 of text.
  if (c->front->typedReferences)
    std::snprintf(text, sizeof text, "#%c%u#", type, vr);
  else
    std::snprintf(text, sizeof text, "#%u#", vr);
}

void setDebugLogging(FmuInstance* c, const char* functionName, bool loggingOn, size_t nCategories,
                     const char* const categories[]) {
  c->loggingOn = loggingOn;
  if (nCategories == 0) {
    for (int& flag : c->logCategories) flag = loggingOn;
  } else {
    // Clearing first means that naming categories with loggingOn false leaves every flag off, not
    // just the named ones.
    for (int& flag : c->logCategories) flag = 0;
    for (size_t i = 0; i < nCategories; ++i) {
      const char* name = categories[i];
      bool known = false;
      // A null name skips the search, is reported as "(null)", and does not stop the remaining
      // names from being handled.
      for (int j = 0; name != nullptr && j < NUMBER_OF_CATEGORIES; ++j) {
        if (std::strcmp(name, categoryName(c, j)) == 0) {
          c->logCategories[j] = loggingOn;
          known = true;
          break;
        }
      }
      if (!known)
        FMI_LOG_ALWAYS(c, fmiWarning, categoryName(c, category::logStatusError),
                       "logging category '%s' is not supported by model", textOrNull(name));
    }
  }
  // Runs after the flags change, so the call that enables call tracing is itself traced and the
  // one that disables it is not.
  FMI_TRACE(c, "%s", functionName);
}

void krc_assert_fmi_common(ThreadData* threadData, FmiStatus status, int categoryIndex, FILE_INFO info,
                           const char* format, va_list args) {
  FmuInstance* c = threadData != nullptr ? threadData->fmuInstance : nullptr;
  // Also covers a null instance, which is what a missing threadData leads to, so nothing below
  // dereferences one.
  if (!isCategoryLogged(c, categoryIndex)) return;
  char shortText[512];
  std::string longText;
  const char* message = formatMessage(shortText, longText, format, args);
  const char* name = categoryName(c, categoryIndex);
  // A lineStart of 0 means no source position, and the message goes out without the file and line
  // prefix.
  if (info.lineStart != 0)
    FMI_LOG_ALWAYS(c, status, name, "%s:%d: %s", textOrNull(info.fileName), info.lineStart, message);
  else
    FMI_LOG_ALWAYS(c, status, name, "%s", message);
}

// Reports the assertion, then leaves without returning to the model code. The message depends on
// the category flags, but the jump does not: a silenced assertion still aborts the evaluation.
void krc_assert_fmi(ThreadData* threadData, FILE_INFO info, const char* format, ...) {
  // Falls back to the thread data bound to the running call, needed both to find the logger and to
  // choose the jump target.
  if (threadData == nullptr) threadData = boundThreadData();
  va_list args;
  va_start(args, format);
  krc_assert_fmi_common(threadData, fmiError, category::logStatusError, info, format, args);
  va_end(args);
  // The target is chosen like a throw does: inside a nonlinear solve that is the solver's own.
  if (threadData == nullptr) throwStreamPrint(nullptr, "Untreated assertion has been detected.");
  jumpTo(getBestJumpBuffer(threadData));
}

// Has no thread argument, so the instance comes from the bound thread data. Unlike the error hook
// it returns, and the evaluation goes on.
void krc_assert_fmi_warning(FILE_INFO info, const char* format, ...) {
  va_list args;
  va_start(args, format);
  krc_assert_fmi_common(boundThreadData(), fmiWarning, category::logStatusWarning, info, format, args);
  va_end(args);
}
