// Boxed strings, the static literals, conversions of values to strings, format translation,
// escaping and formatted printing into the memory pool.
#include "util/strings.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <string>

#include "base/alloc.h"
#include "base/log.h"

// ---- Static literals --------------------------------------------------------------------------

constinit const BoxedStringLiteral<16> KRC_STRINGLIT_0 = mrv_literal("");
// constinit forces these objects to be built at compile time, so static initialisers in other
// units can use them without depending on initialisation order.
constinit const BoxedStringLiteral<16> KRC_STRINGLIT_BOOLSTRING_0 = mrv_literal("false");
constinit const BoxedStringLiteral<16> KRC_STRINGLIT_BOOLSTRING_1 = mrv_literal("true");
constinit const BoxedStringLiteral<32> KRC_STRINGLIT_UNINITIALIZED = mrv_literal("$#*KRC_UNINITIALIZED*#$");

namespace {
constexpr BoxedStringLiteral<16> oneCharLiteral(unsigned code) {
  const char text[2] = {static_cast<char>(code), '\0'};
  return mrv_literal(text);
}
}  // namespace

// The code is pasted into both the name and the number: 41 defines KRC_STRINGLIT_1_41 holding the
// character 0x41, "A".
#define KRC_DEFINE_ONE_CHAR_LITERAL(hex) \
  constinit const BoxedStringLiteral<16> KRC_STRINGLIT_1_##hex = oneCharLiteral(0x##hex);
KRC_ONE_CHAR_CODES(KRC_DEFINE_ONE_CHAR_LITERAL)
#undef KRC_DEFINE_ONE_CHAR_LITERAL

constinit const krc_string mrv_emptystring = KRC_STRINGLIT_0.handle();

#define KRC_ONE_CHAR_HANDLE(hex) KRC_STRINGLIT_1_##hex.handle(),
// Indexed by character code, which needs the code list in ascending order from 01. Entry 0 is null
// because a NUL cannot be the text of a terminated string. Convert a char to unsigned before
// indexing.
constinit const krc_string mrv_strings_len1[256] = {nullptr, KRC_ONE_CHAR_CODES(KRC_ONE_CHAR_HANDLE)};
#undef KRC_ONE_CHAR_HANDLE

// The order matters: false selects entry 0 and true entry 1.
constinit const krc_string mrv_strings_boolString[2] = {KRC_STRINGLIT_BOOLSTRING_0.handle(),
                                                        KRC_STRINGLIT_BOOLSTRING_1.handle()};
constinit const krc_string mrv_string_uninitialized = KRC_STRINGLIT_UNINITIALIZED.handle();

namespace {

[[noreturn]] void outOfMemory() {
  mrv_do_out_of_memory();
  // The hook always unwinds; should a replaced one return, do not go on with a null block.
  throwStreamPrint(nullptr, "Out of memory!");
}

// Raises a format error through the assertion hook; never returns.
[[noreturn]] void raiseFormatError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void raiseFormatError(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  nullSafeVsnprintf(message, sizeof message, format, args);
  va_end(args);
  // The text is handed over through "%s" because it may quote a user's format string, whose
  // percent signs must not be interpreted again.
  krc_assert(nullptr, kEmptyFileInfo, "%s", message);
  throwStreamPrint(nullptr, "%s", message);
}

// Returns a block whose header is set but whose characters are not: the caller fills len bytes and
// the terminator. Length 0 gives the shared empty literal, which must not be written to.
krc_string allocString(size_t len) {
  if (len == 0) return mrv_emptystring;
  // Keeps 8 * len + 128 within size_t, so a huge length ends as out of memory and not as a small
  // wrapped block.
  if (len > (SIZE_MAX - 128) / 8) outOfMemory();
  void* block = krc_alloc_interface.malloc_atomic(mrv_string_block_size(len));
  if (block == nullptr) outOfMemory();
  const uint64_t header = mrv_string_header(len);
  std::memcpy(block, &header, sizeof header);
  static_cast<char*>(block)[8] = '\0';
  // The handle is the block address plus 3. The 8-byte header thus starts 3 bytes before it and
  // the characters 5 bytes after it.
  return static_cast<char*>(block) + 3;
}

// Measures, allocates and prints one value with a printf-style format.
template <class... Args>
krc_string formatBoxed(const char* format, Args... args) {
  // With no buffer this pass only counts. The second pass prints the same arguments into a block
  // of exactly that length plus the terminator.
  const int length = nullSafeSnprintf(nullptr, 0, format, args...);
  if (length < 0) outOfMemory();
  if (length == 0) return mrv_emptystring;
  krc_string result = allocString(size_t(length));
  nullSafeSnprintf(mrv_string_data_mutable(result), size_t(length) + 1, format, args...);
  return result;
}

}  // namespace

// ---- Boxed string operations ------------------------------------------------------------------

krc_string alloc_vexil_string(int len) { return allocString(len > 0 ? size_t(len) : 0); }

// Reads exactly len bytes, so text needs no terminator; one is added to the copy. Null or empty
// input costs no allocation.
krc_string mrv_mk_scon_len(const char* text, size_t len) {
  if (len == 0 || text == nullptr) return mrv_emptystring;
  krc_string result = allocString(len);
  char* data = mrv_string_data_mutable(result);
  std::memcpy(data, text, len);
  data[len] = '\0';
  return result;
}

krc_string mrv_mk_scon(const char* text) { return mrv_mk_scon_len(text, text ? std::strlen(text) : 0); }

krc_string vexil_string_to_vexil_string(krc_string s) { return s; }

krc_string vexil_integer_to_vexil_string(int64_t i, int minLen, bool leftJustified) {
  // The full 64-bit value is printed: narrowing it to 32 bits would print a different number.
  return formatBoxed(leftJustified ? "%-*lld" : "%*lld", minLen, static_cast<long long>(i));
}

krc_string vexil_real_to_vexil_string(double r, int signDigits, int minLen, bool leftJustified) {
  // signDigits counts significant digits, not decimals: 3.14159 with 3 gives "3.14". minLen pads
  // with blanks and never cuts.
  return formatBoxed(leftJustified ? "%-*.*g" : "%*.*g", minLen, signDigits, r);
}

krc_string vexil_boolean_to_vexil_string(bool b, int minLen, bool leftJustified) {
  // Pads to minLen on the side away from the text: true with width 6 gives two blanks and "true",
  // or "true" and two blanks when left-justified.
  return formatBoxed(leftJustified ? "%-*s" : "%*s", minLen, b ? "true" : "false");
}

krc_string enum_to_vexil_string(int value, const char* const* names, int minLen, bool leftJustified) {
  // Enumeration values start at 1, so value 1 reads names[0]. Smaller values or a missing table
  // print the null placeholder. No table size is passed, so value must not exceed the number of
  // names.
  const char* name = (names != nullptr && value >= 1) ? names[value - 1] : nullptr;
  return formatBoxed(leftJustified ? "%-*s" : "%*s", minLen, name);
}

// The input is a directive without its percent sign: "10.3f" becomes "%10.3f" and "5d" becomes
// "%5ld". A "*" is not accepted, so the result takes exactly one argument.
krc_string vexil_string_format_to_c_string_format(krc_string format) {
  const char* text = mrv_string_data(format);
  const size_t length = mrv_string_length(format);
  char buffer[VEXIL_FORMAT_BUFFER_SIZE + 2];
  buffer[0] = '%';
  size_t used = 0;
  // used counts the characters after the percent sign, and the limit is checked before each store,
  // so buffer cannot overrun.
  auto put = [&](char c) {
    if (used >= size_t(VEXIL_FORMAT_BUFFER_SIZE))
      raiseFormatError("Could not parse format string; ran out of buffer size (%d): %s", VEXIL_FORMAT_BUFFER_SIZE,
                       text);
    buffer[1 + used++] = c;
  };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  while (i < length && (text[i] == ' ' || text[i] == '#' || text[i] == '+' || text[i] == '-' || text[i] == '0'))
    put(text[i++]);
  while (i < length && isDigit(text[i])) put(text[i++]);
  if (i < length && text[i] == '.') {
    put(text[i++]);
    while (i < length && isDigit(text[i])) put(text[i++]);
  }
  // A format that ends before its conversion letter yields NUL here and is rejected by the default
  // case.
  const char conversion = i < length ? text[i] : '\0';
  switch (conversion) {
    case 'E': case 'G': case 'c': case 'e': case 'f': case 'g':
      put(conversion);
      break;
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
      put('l');
      put(conversion);
      break;
    case 'L': case 'h': case 'j': case 'l': case 'q': case 't': case 'z':
      raiseFormatError("Length modifiers are not legal in Vexil format strings: %s", text);
    default:
      raiseFormatError("Could not parse format string: invalid conversion specifier: %c in %s", conversion, text);
  }
  // i still stands on the conversion letter, so anything beyond it would be a second directive or
  // stray text.
  if (i + 1 < length) raiseFormatError("Could not parse format string: trailing data after the format directive");
  // The buffer has no terminator, hence the explicit length: the percent sign plus the used
  // characters.
  return mrv_mk_scon_len(buffer, used + 1);
}

krc_string vexil_real_to_vexil_string_format(double r, krc_string format) {
  krc_string cFormat = vexil_string_format_to_c_string_format(format);
  const char* text = mrv_string_data(cFormat);
  // The translator ends its result with the conversion letter, so the last character decides which
  // argument type the format expects.
  const char conversion = text[mrv_string_length(cFormat) - 1];
  switch (conversion) {
    case 'E': case 'G': case 'e': case 'f': case 'g':
      return formatBoxed(text, r);
    default:
      raiseFormatError("Invalid conversion specifier for Real: %c", conversion);
  }
}

krc_string vexil_integer_to_vexil_string_format(int64_t i, krc_string format) {
  krc_string cFormat = vexil_string_format_to_c_string_format(format);
  const char* text = mrv_string_data(cFormat);
  const char conversion = text[mrv_string_length(cFormat) - 1];
  switch (conversion) {
    case 'E': case 'G': case 'e': case 'f': case 'g':
      // The argument must be a double for these conversions. Above 2^53 not every integer has an
      // exact double, so the last digits may differ.
      return formatBoxed(text, static_cast<double>(i));
    case 'c':
      return formatBoxed(text, static_cast<int>(i));
    default:  // d i o u x X, translated with the "l" length modifier
      return formatBoxed(text, static_cast<long>(i));
  }
}

// With one side empty the other handle is returned without a copy, so the result may be the same
// object as an operand and must not be modified in place.
krc_string stringAppend(krc_string a, krc_string b) {
  const size_t lengthA = mrv_string_length(a);
  if (lengthA == 0) return b;
  const size_t lengthB = mrv_string_length(b);
  if (lengthB == 0) return a;
  krc_string result = allocString(lengthA + lengthB);
  char* data = mrv_string_data_mutable(result);
  std::memcpy(data, mrv_string_data(a), lengthA);
  // One byte more than the length brings along the terminator of b.
  std::memcpy(data + lengthA, mrv_string_data(b), lengthB + 1);
  return result;
}

int mrv_stringCompare(krc_string a, krc_string b) {
  const size_t lengthA = mrv_string_length(a);
  const size_t lengthB = mrv_string_length(b);
  // Compares the common length first; if that is equal the shorter string comes first, so "ab" is
  // less than "abc". The result is reduced to -1, 0 or 1.
  const int c = std::memcmp(mrv_string_data(a), mrv_string_data(b), lengthA < lengthB ? lengthA : lengthB);
  if (c != 0) return c < 0 ? -1 : 1;
  return lengthA == lengthB ? 0 : (lengthA < lengthB ? -1 : 1);
}

// ---- Escaping ---------------------------------------------------------------------------------

namespace {
// The escape letter of c, or 0 when c is copied as it is.
char escapeLetter(char c, int nl) {
  switch (c) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\v': return 'v';
    case '\f': return 'f';
    case '"': return '"';
    case '\\': return '\\';
    // Line breaks are escaped only on request; with nl zero they stay as real line breaks in the
    // output.
    case '\n': return nl ? 'n' : 0;
    case '\r': return nl ? 'r' : 0;
    default: return 0;
  }
}
}  // namespace

// Gives the length after escaping, without the terminator. hasEscapes is only ever set to 1, so
// the caller must clear it first.
int krc__escapedStringLength(const char* text, int nl, int* hasEscapes) {
  if (text == nullptr) return 0;
  int length = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (escapeLetter(*p, nl) != 0) {
      length += 2;
      if (hasEscapes != nullptr) *hasEscapes = 1;
    } else {
      length += 1;
    }
  }
  return length;
}

char* krc__escapedString(const char* text, int nl) {
  int hasEscapes = 0;
  const int length = krc__escapedStringLength(text, nl, &hasEscapes);
  // Null tells the caller that the original text can be used as it is. It also stops a null text,
  // whose length is 0, before the loop below.
  if (length == 0 || !hasEscapes) return nullptr;
  char* result = static_cast<char*>(krc_alloc_interface.malloc_atomic(size_t(length) + 1));
  if (result == nullptr) outOfMemory();
  char* out = result;
  for (const char* p = text; *p != '\0'; ++p) {
    const char letter = escapeLetter(*p, nl);
    if (letter != 0) {
      *out++ = '\\';
      *out++ = letter;
    } else {
      *out++ = *p;
    }
  }
  *out = '\0';
  return result;
}

// ---- Formatted printing -----------------------------------------------------------------------

namespace {

// Output of nullSafeVsnprintf: counts everything, stores what fits.
struct FormatSink {
  char* buffer;
  size_t size;
  // The length the complete output would have, which may go beyond size, as with snprintf.
  size_t total = 0;

  // Once the buffer is full this is null and room() is 0; snprintf then stores nothing but still
  // returns the length, so counting goes on.
  char* destination() const { return total < size ? buffer + total : nullptr; }
  size_t room() const { return total < size ? size - total : 0; }
  void literal(const char* text, size_t n) {
    if (total < size) {
      // Leaves one byte for the terminator: with size 10 and total 7 at most 2 characters are
      // copied.
      const size_t copy = n < size - total - 1 ? n : size - total - 1;
      std::memcpy(buffer + total, text, copy);
      buffer[total + copy] = '\0';
    }
    total += n;
  }
  bool piece(int n) {
    if (n < 0) return false;
    // n is the full length of the piece, not the part that was stored.
    total += size_t(n);
    return true;
  }
};

// Prints one directive with its 0, 1 or 2 star values in front of the value. T must be the type
// the directive expects, since snprintf cannot check it.
template <class T>
int printPiece(FormatSink& sink, const char* directive, int stars, int star1, int star2, T value) {
  switch (stars) {
    case 0: return std::snprintf(sink.destination(), sink.room(), directive, value);
    case 1: return std::snprintf(sink.destination(), sink.room(), directive, star1, value);
    default: return std::snprintf(sink.destination(), sink.room(), directive, star1, star2, value);
  }
}

bool hasPositionalArguments(const char* format) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p >= '0' && *p <= '9') ++p;
    // "%1$s" is recognised by the dollar sign after the digits; "%5d" is not positional.
    if (*p == '$') return true;
    // Without this the increment of the loop would step past the terminator.
    if (*p == '\0') break;
  }
  return false;
}

}  // namespace

int nullSafeVsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  if (format == nullptr) format = NULL_TEXT_PLACEHOLDER;
  if (buffer == nullptr) size = 0;
  if (size > 0) buffer[0] = '\0';
  // Positional arguments cannot be taken one directive at a time; the C library handles them.
  if (hasPositionalArguments(format)) return std::vsnprintf(buffer, size, format, args);

  // Needed twice: "%m" has to describe the caller's error, and the snprintf calls below may change
  // errno, which is restored at the end.
  const int savedErrno = errno;
  FormatSink sink{buffer, size};
  std::string directive;
  const char* p = format;
  while (*p != '\0') {
    const char* percent = std::strchr(p, '%');
    if (percent == nullptr) {
      sink.literal(p, std::strlen(p));
      break;
    }
    sink.literal(p, size_t(percent - p));
    const char* q = percent + 1;
    if (*q == '%') {
      sink.literal("%", 1);
      p = q + 1;
      continue;
    }
    int stars = 0;
    int star[2] = {0, 0};
    while (*q != '\0' && std::strchr("-+ #0'I", *q) != nullptr) ++q;
    if (*q == '*') {
      // Arguments must be taken in the order they were passed: width, then precision, then the
      // value.
      star[stars++] = va_arg(args, int);
      ++q;
    } else {
      while (*q >= '0' && *q <= '9') ++q;
    }
    if (*q == '.') {
      ++q;
      if (*q == '*') {
        star[stars++] = va_arg(args, int);
        ++q;
      } else {
        while (*q >= '0' && *q <= '9') ++q;
      }
    }
    enum { NONE, HH, H, L, LL, LD, J, Z, T } lengthModifier = NONE;
    // The doubled letters are tested first, otherwise "ll" would be read as "l" followed by a
    // conversion "l".
    if (q[0] == 'h' && q[1] == 'h') { lengthModifier = HH; q += 2; }
    else if (q[0] == 'l' && q[1] == 'l') { lengthModifier = LL; q += 2; }
    else if (*q == 'h') { lengthModifier = H; ++q; }
    else if (*q == 'l') { lengthModifier = L; ++q; }
    else if (*q == 'q') { lengthModifier = LL; ++q; }
    else if (*q == 'L') { lengthModifier = LD; ++q; }
    else if (*q == 'j') { lengthModifier = J; ++q; }
    else if (*q == 'z' || *q == 'Z') { lengthModifier = Z; ++q; }
    else if (*q == 't') { lengthModifier = T; ++q; }
    const char conversion = *q;
    if (conversion == '\0') {  // incomplete directive at the end: print it as it stands
      sink.literal(percent, size_t(q - percent));
      break;
    }
    // The directive is copied as written, for example "%-*.3f"; its stars remain and get their
    // values in printPiece.
    directive.assign(percent, size_t(q - percent + 1));
    const char* d = directive.c_str();
    int n = 0;
    // Each case has to take the argument with the type the caller passed, since a wrong type would
    // also misplace the arguments after it.
    switch (conversion) {
      case 'd': case 'i':
        switch (lengthModifier) {
          case L: n = printPiece(sink, d, stars, star[0], star[1], va_arg(args, long)); break;
          case LL: case LD: n = printPiece(sink, d, stars, star[0], star[1], va_arg(args, long long)); break;
          case J: n = printPiece(sink, d, stars, star[0], star[1], va_arg(args, intmax_t)); break;
          case Z: n = printPiece(sink, d, stars, star[0], star[1], va_arg(args, ssize_t)); break;
          case T: n = printPiece(sink, d, stars, star[0], star[1], va_arg(args, ptrdiff_t)); break;
          // Arguments for "h" and "hh" arrive promoted to int, so they are read as int as well.
          default: n = printPiece(sink, d, stars, star[0], star[1], va_arg(args, int)); break;
        }
        break;
      case 'o': case 'u': case 'x': case 'X':
        switch (lengthModifier) {
          case L: n = printPiece(sink, d, stars, star[0], star[1], va_arg(args, unsigned long)); break;
          case LL: case LD: n = printPiece(sink, d, stars, star[0], star[1], va_arg(args, unsigned long long)); break;
          case J: n = printPiece(sink, d, stars, star[0], star[1], va_arg(args, uintmax_t)); break;
          case Z: n = printPiece(sink, d, stars, star[0], star[1], va_arg(args, size_t)); break;
          case T: n = printPiece(sink, d, stars, star[0], star[1], va_arg(args, ptrdiff_t)); break;
          default: n = printPiece(sink, d, stars, star[0], star[1], va_arg(args, unsigned int)); break;
        }
        break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        if (lengthModifier == LD)
          n = printPiece(sink, d, stars, star[0], star[1], va_arg(args, long double));
        else
          n = printPiece(sink, d, stars, star[0], star[1], va_arg(args, double));
        break;
      case 'c':
        if (lengthModifier == L)
          n = printPiece(sink, d, stars, star[0], star[1], static_cast<wint_t>(va_arg(args, unsigned int)));
        else
          n = printPiece(sink, d, stars, star[0], star[1], va_arg(args, int));
        break;
      case 'C':
        n = printPiece(sink, d, stars, star[0], star[1], static_cast<wint_t>(va_arg(args, unsigned int)));
        break;
      case 's':
        if (lengthModifier == L) {
          const wchar_t* text = va_arg(args, const wchar_t*);
          n = printPiece(sink, d, stars, star[0], star[1], text != nullptr ? text : L"(null)");
        } else {
          const char* text = va_arg(args, const char*);
          // The C library leaves a null text undefined, so the placeholder is put in its place;
          // width and precision still apply to it.
          n = printPiece(sink, d, stars, star[0], star[1], text != nullptr ? text : NULL_TEXT_PLACEHOLDER);
        }
        break;
      case 'S': {
        const wchar_t* text = va_arg(args, const wchar_t*);
        n = printPiece(sink, d, stars, star[0], star[1], text != nullptr ? text : L"(null)");
        break;
      }
      case 'p':
        n = printPiece(sink, d, stars, star[0], star[1], va_arg(args, void*));
        break;
      // The pointer is taken although nothing is stored through it, so that the following
      // directives get their own arguments.
      case 'n':
        (void)va_arg(args, void*);  // writing through a caller's pointer is never wanted here
        break;
      case 'm':
        // Earlier pieces may have changed errno, so the caller's value goes back before it is
        // printed.
        errno = savedErrno;
        n = std::snprintf(sink.destination(), sink.room(), "%m");
        break;
      default:  // unknown directive: printed as written, no argument taken
        // literal() has already counted these characters; n stays 0, so the call to piece() below
        // adds nothing.
        sink.literal(percent, size_t(q - percent + 1));
        break;
    }
    if (!sink.piece(n)) return -1;
    p = q + 1;
  }
  errno = savedErrno;
  // A length that does not fit an int is reported as an error rather than as a wrapped number.
  return sink.total > size_t(INT_MAX) ? -1 : int(sink.total);
}

int nullSafeSnprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = nullSafeVsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

// Depending on the path taken, *out is a new pool string or the format itself, so the caller must
// neither write to it nor free it.
int GC_vasprintf(char** out, const char* format, va_list args) {
  if (format == nullptr) format = NULL_TEXT_PLACEHOLDER;
  // Without a percent sign there is nothing to convert. A "%%" does not qualify, since it has to
  // be reduced to a single "%".
  if (std::strchr(format, '%') == nullptr) {
    *out = const_cast<char*>(format);
    return int(std::strlen(format));
  }
  va_list measure;
  // Measuring uses up an argument list, so it works on a copy and args stays intact for the
  // printing pass.
  va_copy(measure, args);
  const int length = nullSafeVsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) {
    *out = const_cast<char*>(format);
    return -1;
  }
  char* text = static_cast<char*>(krc_alloc_interface.malloc_atomic(size_t(length) + 1));
  if (text == nullptr) outOfMemory();
  const int printed = nullSafeVsnprintf(text, size_t(length) + 1, format, args);
  *out = text;
  return printed;
}

int GC_asprintf(char** out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = GC_vasprintf(out, format, args);
  va_end(args);
  return n;
}

int GC_vasprintf(const char** out, const char* format, va_list args) {
  char* text = nullptr;
  // text is a plain char*, so this selects the overload above. The detour is needed because a
  // const char** does not convert to char**.
  const int n = GC_vasprintf(&text, format, args);
  *out = text;
  return n;
}

int GC_asprintf(const char** out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = GC_vasprintf(out, format, args);
  va_end(args);
  return n;
}
