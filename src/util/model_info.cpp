// Reader of the model info file: a bounded scanner for the generator's fixed layout that fills the
// equation table (with the names each equation defines) and the function table.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/log.h"
#include "util/file_util.h"
#include "base/flags.h"
#include "util/model_info_reader.h"
#include "util/strings.h"

// Bit value 1 asks for profile blocks for equations tagged system or tornsystem, bit value 2 for
// each equation read after the first. It must be set before the info is parsed, because block
// numbers are assigned during parsing and stored in the table.
int measure_time_flag = 0;

namespace {

// Deepest nesting of skipped values; deeper input is refused instead of exhausting the stack.
constexpr int kMaxNesting = 200;
// Characters of the text shown after a scanner message.
constexpr size_t kExcerpt = 20;

// The tables behind ModelInfo's pointers. All texts live in one buffer sized by the input, so
// pointers into it stay valid while it is filled.
struct ModelInfoTables {
  // Sized once in makeTables and not resized afterwards; growing it would invalidate the name
  // pointers handed out by keep.
  std::vector<char> texts;
  size_t textsUsed = 0;
  // Grows while equations are read and may move, so equations get pointers into it only after the
  // last one is read.
  std::vector<const char*> defines;
  std::vector<size_t> defineStart;  // per equation: first index into defines
  // Holds nEquations + 1 entries, so entry 0 exists even for a model with no equations.
  std::vector<EquationInfo> equations;
  std::vector<FunctionInfo> functions;

  const char* keep(const char* text, size_t length, const char* fileName);
};

// Cursor over text that need not be null-terminated: cur stays at or below end, and reads are
// checked against end first. Failed expectations go through fail, which throws, so the methods
// need no error results.
struct Scanner {
  const char* cur;
  const char* end;
  const char* fileName;  // for messages; may be null

  // Yields a null character at the end, which a null byte in the text would also give; callers
  // that must tell them apart also ask atEnd.
  char peek() const { return cur < end ? *cur : '\0'; }
  bool atEnd() const { return cur >= end; }
  std::string excerpt() const {
    const size_t left = size_t(end - cur);
    return std::string(cur, left < kExcerpt ? left : kExcerpt);
  }
  bool startsWith(const char* literal) const {
    const size_t n = std::strlen(literal);
    return size_t(end - cur) >= n && std::memcmp(cur, literal, n) == 0;
  }

  // The format is argument 2 because the hidden this pointer counts as argument 1.
  [[noreturn]] void fail(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  void skipWhiteSpace() {
    while (cur < end && (*cur == ' ' || *cur == '\n' || *cur == '\r')) ++cur;
  }
  void expectChar(char c) {
    skipWhiteSpace();
    if (atEnd() || *cur != c) fail("Expected '%c', got: %.20s\n", c, excerpt().c_str());
    ++cur;
  }
  // A string whose contents are exactly text (a key or the format text).
  void expectString(const char* text) {
    skipWhiteSpace();
    const size_t n = std::strlen(text);
    // The length test comes first so that the comparisons stay inside the text; the 2 stands for
    // the quotes. Escapes are not interpreted, so the file must spell the text exactly as given.
    if (size_t(end - cur) < n + 2 || cur[0] != '"' || std::memcmp(cur + 1, text, n) != 0 || cur[n + 1] != '"')
      fail("JSON string value %s expected, got: %.20s\n", text, excerpt().c_str());
    cur += n + 2;
  }
  void expectKey(const char* key) {
    expectString(key);
    expectChar(':');
  }

  // At an opening quote: returns the contents (escapes left as they are) and moves past the string.
  std::pair<const char*, size_t> readString() {
    if (atEnd() || *cur != '"') fail("Expected '%c', got: %.20s\n", '"', excerpt().c_str());
    const char* start = ++cur;
    while (true) {
      if (atEnd()) fail("Found end of file, expected end of string");
      if (*cur == '\\') {
        // Steps over the backslash and the character after it, so an escaped quote does not end
        // the string. For "a\"b" the result is the four raw characters a, backslash, quote and b.
        ++cur;
        if (atEnd()) fail("Found end of file, expected end of string");
        ++cur;
      } else if (*cur == '"') {
        const size_t length = size_t(cur - start);
        ++cur;
        return {start, length};
      } else {
        ++cur;
      }
    }
  }

  // Reads a number at the current position; false when there is none.
  bool readNumber(double& value) {
    const char* p = cur;
    // Collects characters that may occur in a number, without checking their order; the conversion
    // below decides how many really belong to it.
    while (p < end && ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.' || *p == 'e' || *p == 'E'))
      ++p;
    if (p == cur) return false;
    const std::string token(cur, p);  // terminated copy: the number is parsed within the data
    char* stop = nullptr;
    value = kr_strtod(token.c_str(), &stop);
    if (stop == token.c_str()) return false;
    // Advances only by what was converted, so leftover characters of the token are seen by the
    // next expectation. The failing returns above leave cur unmoved.
    cur += stop - token.c_str();
    return true;
  }

  void skipValue(int depth);
  void skipObjectRest(int first, int depth);
};

void Scanner::fail(const char* format, ...) const {
  char message[256];
  va_list args;
  va_start(args, format);
  // Messages longer than the buffer are cut to fit its 256 bytes.
  nullSafeVsnprintf(message, sizeof message, format, args);
  va_end(args);
  // The scanner's own text goes to standard error as it is; the raised error names the file.
  std::fputs(message, stderr);
  std::fflush(stderr);
  size_t n = std::strlen(message);
  // The line break suits standard error only; it is removed before the text is placed in the
  // raised error.
  if (n > 0 && message[n - 1] == '\n') message[n - 1] = '\0';
  throwStreamPrint(nullptr, "Failed to read model info file %s: %s", fileName ? fileName : NULL_TEXT_PLACEHOLDER,
                   message);
}

// Moves past one value by recursive descent and keeps nothing of it. Arrays and objects both add
// one to depth per level. Starting at depth 1, 200 nested arrays pass if the innermost is empty,
// while an element inside it would have depth 201 and is refused. Bare words such as true or null
// are refused too.
void Scanner::skipValue(int depth) {
  skipWhiteSpace();
  if (depth > kMaxNesting) fail("JSON value nested too deeply, got: %.20s\n", excerpt().c_str());
  const char c = peek();
  if (atEnd()) fail("JSON value expected, got: %.20s\n", excerpt().c_str());
  if (c == '"') {
    readString();
  } else if (c == '[') {
    ++cur;
    skipWhiteSpace();
    // The empty array needs its own case, since the loop below demands a value first. That also
    // makes a comma directly before the closing bracket an error.
    if (peek() == ']' && !atEnd()) {
      ++cur;
      return;
    }
    while (true) {
      skipValue(depth + 1);
      skipWhiteSpace();
      if (!atEnd() && *cur == ']') {
        ++cur;
        return;
      }
      if (atEnd() || *cur != ',') fail("JSON array expected ',' or ']', got: %.20s\n", excerpt().c_str());
      ++cur;
    }
  } else if (c == '{') {
    ++cur;
    // The depth is raised here because skipObjectRest passes its depth on to the member values
    // unchanged.
    skipObjectRest(1, depth + 1);
  } else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
    double ignored;
    if (!readNumber(ignored)) fail("Not a number, got %.20s\n", excerpt().c_str());
  } else {
    fail("JSON value expected, got: %.20s\n", excerpt().c_str());
  }
}

// Skips the remaining members and the closing brace. A nonzero first means the cursor is just
// behind the opening brace, so no comma is due; zero means it follows a member value, so a comma
// or the brace must come next.
void Scanner::skipObjectRest(int first, int depth) {
  while (true) {
    skipWhiteSpace();
    if (!atEnd() && *cur == '}') {
      ++cur;
      return;
    }
    if (!first) {
      if (atEnd() || *cur != ',') fail("JSON object expected ',' or '}', got: %.20s\n", excerpt().c_str());
      ++cur;
      skipWhiteSpace();
    }
    readString();
    skipWhiteSpace();
    if (atEnd() || *cur != ':') fail("JSON object expected ':', got: %.20s\n", excerpt().c_str());
    ++cur;
    skipValue(depth);
    first = 0;
  }
}

// Appends a terminated copy of text to the shared buffer. Escapes stay as they were in the file.
const char* ModelInfoTables::keep(const char* text, size_t length, const char* fileName) {
  // Every kept text is shorter than the quoted text it came from, so the buffer never overflows.
  if (textsUsed + length + 1 > texts.size())
    throwStreamPrint(nullptr, "Failed to read model info file %s: text buffer exhausted",
                     fileName ? fileName : NULL_TEXT_PLACEHOLDER);
  char* out = texts.data() + textsUsed;
  std::memcpy(out, text, length);
  out[length] = '\0';
  textsUsed += length + 1;
  return out;
}

// One equation object: "{", "eqIndex" equal to index, the optional members in their fixed order
// (each recognised only directly after the previous value), then the rest of the object.
void readEquationObject(Scanner& s, ModelInfoTables& tables, EquationInfo& entry, int index) {
  s.expectChar('{');
  s.expectKey("eqIndex");
  s.skipWhiteSpace();
  double number = 0;
  if (!s.readNumber(number)) s.fail("Expected number, got: %.20s\n", s.excerpt().c_str());
  // The file must list equations in index order without gaps, because the table is addressed by
  // index. An int is represented exactly as a double, so the exact comparison is sound.
  if (number != double(index)) s.fail("Got number %f, expected: %f\n", number, double(index));
  entry.id = index;
  entry.profileBlockIndex = 0;
  entry.parent = 0;
  entry.defineCount = 0;
  entry.defines = nullptr;

  // The keys carry their comma, quotes and colon, so they match only when written without spaces.
  // A member that is spaced or out of order is not recognised here and is passed over by
  // skipObjectRest at the end.
  auto member = [&s](const char* key) {
    if (!s.startsWith(key)) return false;
    s.cur += std::strlen(key);
    return true;
  };
  if (member(",\"parent\":")) s.skipValue(1);
  if (member(",\"section\":")) s.skipValue(1);
  if (s.startsWith(",\"tag\":")) {
    // The tag is examined before it is skipped, as skipValue does not return the text. The -1 is
    // only a mark: modelInfoParse replaces it with a running block number for equations after the
    // first.
    if ((measure_time_flag & 1) && (s.startsWith(",\"tag\":\"system\"") || s.startsWith(",\"tag\":\"tornsystem\"")))
      entry.profileBlockIndex = -1;
    member(",\"tag\":");
    s.skipValue(1);
  }
  if (member(",\"display\":")) s.skipValue(1);
  if (member(",\"unknowns\":")) s.skipValue(1);
  if (member(",\"defines\":")) {
    s.expectChar('[');
    // The count of names gathered so far is where this equation's names begin. If earlier
    // equations defined three names and this one defines two, first is 3 and defineCount becomes
    // 2.
    const size_t first = tables.defines.size();
    s.skipWhiteSpace();
    if (!s.atEnd() && *s.cur == ']') {
      ++s.cur;
    } else {
      while (true) {
        s.skipWhiteSpace();
        const auto [text, length] = s.readString();
        tables.defines.push_back(tables.keep(text, length, s.fileName));
        s.skipWhiteSpace();
        if (!s.atEnd() && *s.cur == ']') {
          ++s.cur;
          break;
        }
        if (s.atEnd() || *s.cur != ',') s.fail("JSON array expected ',' or ']', got: %.20s\n", s.excerpt().c_str());
        ++s.cur;
      }
    }
    entry.defineCount = int(tables.defines.size() - first);
    // An index is stored instead of a pointer because later push_back calls may move the array.
    tables.defineStart[size_t(index)] = first;
  }
  // Passes zero because the cursor stands behind a value, eqIndex at the least.
  s.skipObjectRest(0, 1);
}

// Allocates tables for the counts the model declares; the file must then match these counts.
// textBytes bounds the total length of the names to be kept, and is 0 when there is no file.
std::shared_ptr<ModelInfoTables> makeTables(const ModelInfo* modelInfo, size_t textBytes) {
  if (modelInfo->nEquations < 0 || modelInfo->nFunctions < 0)
    throwStreamPrint(nullptr, "Invalid model info table sizes: %d equations, %d functions", modelInfo->nEquations,
                     modelInfo->nFunctions);
  try {
    auto tables = std::make_shared<ModelInfoTables>();
    tables->texts.assign(textBytes + 1, '\0');
    tables->equations.resize(size_t(modelInfo->nEquations) + 1);
    tables->defineStart.assign(size_t(modelInfo->nEquations) + 1, 0);
    tables->functions.resize(size_t(modelInfo->nFunctions));
    // Gives functions an empty name, so that tables built without a file still hold printable
    // texts.
    for (FunctionInfo& f : tables->functions) f.name = "";
    tables->equations[0].profileBlockIndex = -1;
    return tables;
  } catch (const std::bad_alloc&) {
    throwStreamPrint(nullptr, "simulation_info_json.c: Error: can not allocate memory.");
  } catch (const std::length_error&) {
    throwStreamPrint(nullptr, "simulation_info_json.c: Error: can not allocate memory.");
  }
}

// Publishes finished tables. The record's raw pointers lead into the vectors owned by storage, so
// they live as long as it does; moving the shared pointer does not move the vectors.
void install(ModelInfo* modelInfo, std::shared_ptr<ModelInfoTables> tables, int nProfileBlocks) {
  modelInfo->functionNames = tables->functions.empty() ? nullptr : tables->functions.data();
  modelInfo->equationInfo = tables->equations.data();
  modelInfo->nProfileBlocks = nProfileBlocks;
  modelInfo->storage = std::move(tables);
}

}  // namespace

// Parses into fresh tables and installs them as the last step, so an error on the way leaves the
// tables already in the record in place.
void modelInfoParse(ModelInfo* modelInfo, const char* text, size_t size) {
  if (modelInfo == nullptr) throwStreamPrint(nullptr, "modelInfoParse: no model info record");
  // With no text the scanner gets an empty range and the first expectation below fails with an
  // ordinary message.
  if (text == nullptr) size = 0;
  std::shared_ptr<ModelInfoTables> tables = makeTables(modelInfo, size);
  // With bit value 2, number 0 is left to equation 0 and counting starts at 1. For five equations,
  // equations 1 to 4 then get blocks 1 to 4 and the final count is 5.
  int nProfileBlocks = (measure_time_flag & 2) ? 1 : 0;
  Scanner s{text, text + size, modelInfo->fileName};

  s.expectChar('{');
  s.expectKey("format");
  s.expectString("Transformational debugger info");
  s.expectChar(',');
  s.expectKey("version");
  // Together with the comma expected next, this admits version 1 only: 12 or 1.0 fails at its
  // second character.
  s.expectChar('1');
  s.expectChar(',');
  s.expectKey("info");
  s.skipValue(1);
  s.expectChar(',');
  s.expectKey("variables");
  s.skipValue(1);
  s.expectChar(',');

  s.expectKey("equations");
  s.expectChar('[');
  // Equation 0 is read outside the loop because no comma precedes it; it must be present even if
  // nEquations is 0.
  readEquationObject(s, *tables, tables->equations[0], 0);
  for (int i = 1; i < modelInfo->nEquations; ++i) {
    s.expectChar(',');
    EquationInfo& entry = tables->equations[size_t(i)];
    readEquationObject(s, *tables, entry, i);
    if ((measure_time_flag & 2) || ((measure_time_flag & 1) && entry.profileBlockIndex == -1))
      entry.profileBlockIndex = nProfileBlocks++;
  }
  s.expectChar(']');
  s.expectChar(',');

  s.expectKey("functions");
  s.expectChar('[');
  for (int j = 0; j < modelInfo->nFunctions; ++j) {
    s.skipWhiteSpace();
    const auto [name, length] = s.readString();
    FunctionInfo& f = tables->functions[size_t(j)];
    f.id = j;
    f.name = tables->keep(name, length, s.fileName);
    f.info = kEmptyFileInfo;
    // Commas are expected only between names, so a file with more or fewer functions than
    // nFunctions is refused here or at the closing bracket.
    if (j + 1 < modelInfo->nFunctions) s.expectChar(',');
  }
  s.expectChar(']');
  s.expectChar('}');

  // The define lists are complete: point every equation at its part of the shared array.
  for (size_t i = 0; i < tables->equations.size(); ++i) {
    EquationInfo& entry = tables->equations[i];
    // Equations without names get null, and their defineStart entry is then not used.
    entry.defines = entry.defineCount > 0 ? tables->defines.data() + tables->defineStart[i] : nullptr;
  }
  install(modelInfo, std::move(tables), nProfileBlocks);
}

// Chooses the source of the info: text already in the record, empty tables when there is no file
// name, or else the named file. The getters below call it on first use.
void modelInfoInit(ModelInfo* modelInfo) {
  if (modelInfo == nullptr) throwStreamPrint(nullptr, "modelInfoInit: no model info record");
  if (modelInfo->infoText != nullptr) {
    modelInfoParse(modelInfo, modelInfo->infoText, size_t(modelInfo->infoSize > 0 ? modelInfo->infoSize : 0));
    return;
  }
  if (modelInfo->fileName == nullptr) {
    // No resources directory, hence no info file: empty tables of the model's size.
    std::shared_ptr<ModelInfoTables> tables = makeTables(modelInfo, 0);
    // Ids equal positions, as they do after a parse.
    for (size_t i = 0; i < tables->equations.size(); ++i) tables->equations[i].id = int(i);
    for (size_t j = 0; j < tables->functions.size(); ++j) tables->functions[j].id = int64_t(j);
    install(modelInfo, std::move(tables), (measure_time_flag & 2) ? 1 : 0);
    return;
  }

  std::string path;
  try {
    // A given input path is put in front of the file name; otherwise the name is used as it
    // stands.
    if (krc_flag[FLAG_INPUT_PATH] && krc_flagValue[FLAG_INPUT_PATH] != nullptr)
      path = std::string(krc_flagValue[FLAG_INPUT_PATH]) + "/" + modelInfo->fileName;
    else
      path = modelInfo->fileName;
  } catch (const std::bad_alloc&) {
    throwStreamPrint(nullptr, "simulation_info_json.c: Error: can not allocate memory.");
  }

  InMemoryReadMap map;
  krc_mmap_open_read_inmemory(&map, path.c_str());
  // The text is ours only while it is scanned: clear the record's view of it on every way out.
  struct ClearText {
    ModelInfo* info;
    ~ClearText() {
      info->infoText = nullptr;
      info->infoSize = 0;
    }
  } clearText{modelInfo};
  // A pointer left here after the map is closed would send a later modelInfoInit into the infoText
  // branch, to read text that is gone.
  modelInfo->infoText = map.data;
  modelInfo->infoSize = map.size;
  const char* savedName = modelInfo->fileName;
  // Lets scanner errors name the full path. The old name must come back before path is destroyed,
  // which holds because restoreName is declared later and so is destroyed earlier.
  modelInfo->fileName = path.c_str();
  struct RestoreName {
    ModelInfo* info;
    const char* name;
    ~RestoreName() { info->fileName = name; }
  } restoreName{modelInfo, savedName};
  modelInfoParse(modelInfo, map.data, size_t(map.size));
  // The map can be closed now because the tables hold copies of the names, not pointers into the
  // text.
  krc_mmap_close_read_inmemory(&map);
}

// Clears the raw pointers along with their storage. A null equationInfo also makes the next getter
// load the info again. Names and define lists obtained earlier must not be used after the storage
// is gone.
void freeModelInfo(ModelInfo* modelInfo) {
  if (modelInfo == nullptr) return;
  modelInfo->functionNames = nullptr;
  modelInfo->equationInfo = nullptr;
  modelInfo->nProfileBlocks = 0;
  modelInfo->storage.reset();
}

// Loads the tables on first use. The record is returned by value, but its defines still point into
// the model's storage. An index outside the table yields a default record carrying that index
// instead of an error.
EquationInfo modelInfoGetEquation(ModelInfo* modelInfo, int ix) {
  if (modelInfo->equationInfo == nullptr) modelInfoInit(modelInfo);
  // The index nEquations itself is allowed, as the table has one entry more than that.
  if (ix < 0 || ix > modelInfo->nEquations) {
    EquationInfo outside;
    outside.id = ix;
    return outside;
  }
  return modelInfo->equationInfo[ix];
}

FunctionInfo modelInfoGetFunction(ModelInfo* modelInfo, int ix) {
  // Tests equationInfo rather than functionNames, which stays null after loading a model without
  // functions and would cause a reload on each call.
  if (modelInfo->equationInfo == nullptr) modelInfoInit(modelInfo);
  if (ix < 0 || ix >= modelInfo->nFunctions || modelInfo->functionNames == nullptr) {
    FunctionInfo outside;
    outside.id = ix;
    outside.name = "";
    return outside;
  }
  return modelInfo->functionNames[ix];
}

// Searches the table from entry 0 upwards, so the lowest equation index wins if several entries
// carry the number. A block that no entry carries raises an error.
int modelInfoGetEquationIndexByProfileBlock(ModelInfo* modelInfo, int profileBlock) {
  if (modelInfo->equationInfo == nullptr) modelInfoInit(modelInfo);
  if (profileBlock > modelInfo->nProfileBlocks)
    throwStreamPrint(nullptr, "Requested equation with profiler index %ld, but we only have %ld such blocks",
                     long(profileBlock), long(modelInfo->nProfileBlocks));
  for (int i = 0; i <= modelInfo->nEquations; ++i)
    if (modelInfo->equationInfo[i].profileBlockIndex == profileBlock) return i;
  throwStreamPrint(nullptr, "Requested equation with profiler index %ld, but could not find it!", long(profileBlock));
}

// Scans a null-terminated text and returns the position behind its first value, within the
// caller's own text. A malformed value raises an error with the placeholder for the file name.
const char* skipValue(const char* text) {
  Scanner s{text, text + std::strlen(text), nullptr};
  s.skipValue(1);
  return s.cur;
}

// Takes first as Scanner::skipObjectRest does: with 0, the text ,"a":1}] returns a pointer to the
// closing bracket.
const char* skipObjectRest(const char* text, int first) {
  Scanner s{text, text + std::strlen(text), nullptr};
  s.skipObjectRest(first, 1);
  return s.cur;
}
