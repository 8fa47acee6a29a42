// Boxed strings, literals, conversions, format translation, escaping and formatted printing.
#include <cstring>
#include <string>

#include "util/strings.h"
#include "util_test_support.h"

namespace {

using util_test::UtilTest;

// Takes the length from the header and not from the terminator, so a wrong header shows up as a
// text mismatch.
std::string text(krc_string s) { return std::string(mrv_string_data(s), mrv_string_length(s)); }
krc_string boxed(const char* s) { return mrv_mk_scon(s); }

TEST(StringLiterals, HeadersAndContents) {
  // A string header is 8 * length + 69. That gives 69 for the empty string, 77 for one character,
  // 101 for "true", 109 for "false" and 253 for the 23 characters of the uninitialized marker.
  EXPECT_EQ(mrv_header_of(mrv_emptystring), 69u);
  EXPECT_EQ(text(mrv_emptystring), "");
  // Slot 0 is null because a zero byte cannot be the content of a one-character string here; code
  // that indexes by character must not pass 0.
  EXPECT_EQ(mrv_strings_len1[0], nullptr);
  for (int c = 1; c < 256; ++c) {
    ASSERT_EQ(mrv_header_of(mrv_strings_len1[c]), 77u) << c;
    // Where char is signed, bytes from 128 up read as negative, so without the cast they would not
    // equal c.
    ASSERT_EQ(static_cast<unsigned char>(mrv_string_data(mrv_strings_len1[c])[0]), c);
    ASSERT_EQ(mrv_string_data(mrv_strings_len1[c])[1], '\0');
  }
  EXPECT_EQ(mrv_strings_len1[0x41], KRC_STRINGLIT_1_41.handle());
  EXPECT_EQ(mrv_header_of(mrv_strings_boolString[0]), 109u);
  EXPECT_EQ(text(mrv_strings_boolString[0]), "false");
  EXPECT_EQ(mrv_header_of(mrv_strings_boolString[1]), 101u);
  EXPECT_EQ(text(mrv_strings_boolString[1]), "true");
  EXPECT_EQ(mrv_header_of(mrv_string_uninitialized), 253u);
  EXPECT_EQ(text(mrv_string_uninitialized), "$#*KRC_UNINITIALIZED*#$");
  EXPECT_TRUE(mrv_is_string(mrv_emptystring));
  // Handles are the block address plus 3.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mrv_emptystring) % 8, 3u);
}

TEST(StringLayout, BlockSizeHoldsTextAndTerminator) {
  for (size_t len = 0; len < 40; ++len) {
    // One header word plus enough whole words for the text and its terminator. Length 7 needs 8 +
    // 8 = 16 bytes, while length 8 needs 24, because the terminator spills into another word.
    EXPECT_EQ(mrv_string_block_size(len), 8 + 8 * (len / 8 + 1)) << len;
    EXPECT_GE(mrv_string_block_size(len), 8 + len + 1);
  }
  BoxedArray<2> array{};
  // Arrays and strings share the handle form, so the header has to tell them apart.
  EXPECT_FALSE(mrv_is_string(array.handle()));
  EXPECT_EQ(mrv_array_length(array.handle()), 2u);
}

TEST_F(UtilTest, AllocatedStringHasHeaderAndTerminator) {
  // Length 0 gives the shared literal instead of a new block, so the result must not be written
  // to.
  EXPECT_EQ(alloc_vexil_string(0), mrv_emptystring);
  krc_string s = alloc_vexil_string(13);
  // 8 * 13 + 69 = 173.
  EXPECT_EQ(mrv_header_of(s), 8u * 13 + 69);
  EXPECT_EQ(mrv_string_length(s), 13u);
  EXPECT_EQ(mrv_string_data(s)[0], '\0');
  krc_string copy = mrv_mk_scon("12345678");  // exactly one word of characters: the NUL needs another
  EXPECT_EQ(text(copy), "12345678");
  EXPECT_EQ(mrv_string_data(copy)[8], '\0');
}

TEST_F(UtilTest, PlainConversions) {
  // The second argument is a minimum width and the third selects left alignment, so padding goes
  // behind the number here and in front of it below.
  EXPECT_EQ(text(vexil_integer_to_vexil_string(42, 5, true)), "42   ");
  EXPECT_EQ(text(vexil_integer_to_vexil_string(42, 5, false)), "   42");
  // 64-bit integers print in full.
  EXPECT_EQ(text(vexil_integer_to_vexil_string(5000000000LL, 0, false)), "5000000000");
  // The second argument counts significant digits, not decimals: 3 digits of 3.14159 give 3.14.
  EXPECT_EQ(text(vexil_real_to_vexil_string(3.14159, 3, 0, false)), "3.14");
  EXPECT_EQ(text(vexil_real_to_vexil_string(2.5, 6, 6, true)), "2.5   ");
  EXPECT_EQ(text(vexil_boolean_to_vexil_string(true, 0, false)), "true");
  EXPECT_EQ(text(vexil_boolean_to_vexil_string(false, 7, false)), "  false");
  const char* names[] = {"low", "high"};
  // Enumeration values start at 1 while the array starts at 0, so value 2 picks names[1].
  EXPECT_EQ(text(enum_to_vexil_string(2, names, 6, true)), "high  ");
  krc_string s = boxed("same");
  // A string is passed through as the same handle, without a copy.
  EXPECT_EQ(vexil_string_to_vexil_string(s), s);
}

TEST_F(UtilTest, FormatTranslation) {
  // Translation puts "%" in front and inserts "l" before integer conversions such as d and x,
  // because the values are 64-bit. Floating-point conversions and c get no modifier, and flags,
  // width and precision stay as written.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"g", "%g"},          {"-10.3f", "%-10.3f"}, {"5d", "%5ld"}, {"+#0 12.e", "%+#0 12.e"},
               {"x", "%lx"},         {"E", "%E"},           {"c", "%c"},   {"08.3G", "%08.3G"}};
  for (const auto& c : cases) EXPECT_EQ(text(vexil_string_format_to_c_string_format(boxed(c.in))), c.out) << c.in;

  const struct {
    const char* in;
    const char* message;
  } errors[] = {
      {"ld", "Length modifiers are not legal in Vexil format strings: ld"},
      {"5.2fX", "Could not parse format string: trailing data after the format directive"},
      {"5y", "Could not parse format string: invalid conversion specifier: y in 5y"},
      {"", "Could not parse format string: invalid conversion specifier: "},
  };
  for (const auto& e : errors) {
    EXPECT_TRUE(raises([&] { vexil_string_format_to_c_string_format(boxed(e.in)); })) << e.in;
    EXPECT_EQ(lastAssert(), e.message);
  }
  const std::string wide(401, '1');
  EXPECT_TRUE(raises([&] { vexil_string_format_to_c_string_format(boxed((wide + "d").c_str())); }));
  EXPECT_EQ(lastAssert(), "Could not parse format string; ran out of buffer size (400): " + wide + "d");
  // 399 width digits plus the inserted "l" and the conversion exceed the buffer by one.
  const std::string edge(399, '2');
  EXPECT_TRUE(raises([&] { vexil_string_format_to_c_string_format(boxed((edge + "d").c_str())); }));
  // The same 399 digits fit with "f", because no "l" is inserted for it.
  EXPECT_EQ(text(vexil_string_format_to_c_string_format(boxed((edge + "f").c_str()))), "%" + edge + "f");
}

TEST_F(UtilTest, FormatDrivenConversions) {
  // The one-character literals are indexed by unsigned byte value, so the cast keeps a signed char
  // from giving a negative index.
  krc_string g = mrv_strings_len1[static_cast<unsigned char>('g')];
  EXPECT_EQ(text(vexil_real_to_vexil_string_format(0.1, g)), "0.1");
  EXPECT_EQ(text(vexil_real_to_vexil_string_format(1.5, boxed("-8.2f"))), "1.50    ");
  EXPECT_EQ(text(vexil_integer_to_vexil_string_format(42, boxed("5d"))), "   42");
  EXPECT_EQ(text(vexil_integer_to_vexil_string_format(255, boxed("X"))), "FF");
  // An integer is accepted by a floating-point format and converted first, so 3 prints as 3.00.
  // The reverse is refused: a real with "d" raises the error checked at the end.
  EXPECT_EQ(text(vexil_integer_to_vexil_string_format(3, boxed(".2f"))), "3.00");
  EXPECT_EQ(text(vexil_integer_to_vexil_string_format(65, boxed("c"))), "A");
  EXPECT_TRUE(raises([&] { vexil_real_to_vexil_string_format(1.0, boxed("d")); }));
  EXPECT_EQ(lastAssert(), "Invalid conversion specifier for Real: d");
}

TEST_F(UtilTest, AppendAndCompare) {
  krc_string a = boxed("volt");
  krc_string b = boxed("age");
  EXPECT_EQ(stringAppend(mrv_emptystring, b), b);  // the operand itself, not a copy
  EXPECT_EQ(stringAppend(a, mrv_emptystring), a);
  krc_string ab = stringAppend(a, b);
  EXPECT_EQ(text(ab), "voltage");
  EXPECT_EQ(mrv_header_of(ab), 8u * 7 + 69);
  EXPECT_EQ(mrv_string_data(ab)[7], '\0');

  // Results are exactly -1, 0 or 1, not just a sign. A longer string sorts after its own prefix,
  // and bytes compare as unsigned, so 0xff comes after "a".
  const struct {
    const char* a;
    const char* b;
    int result;
  } cases[] = {{"a", "a", 0}, {"a", "b", -1}, {"b", "a", 1}, {"ab", "a", 1}, {"", "a", -1}, {"\xff", "a", 1}};
  for (const auto& c : cases) EXPECT_EQ(mrv_stringCompare(boxed(c.a), boxed(c.b)), c.result) << c.a << " " << c.b;
}

TEST_F(UtilTest, Escaping) {
  // The nl column decides whether line feed and carriage return are escaped; quotes, backslashes
  // and the other control characters are escaped either way.
  const struct {
    const char* in;
    int nl;
    const char* out;  // null: nothing escaped
  } cases[] = {
      {"plain text", 1, nullptr},
      {"", 1, nullptr},
      {"a\"b\\c", 0, "a\\\"b\\\\c"},
      {"\a\b\v\f", 0, "\\a\\b\\v\\f"},
      {"line\nnext", 0, nullptr},
      {"line\nnext", 1, "line\\nnext"},
      {"crlf\r\n", 1, "crlf\\r\\n"},
      {"\r\n\r\n\"", 1, "\\r\\n\\r\\n\\\""},
  };
  for (const auto& c : cases) {
    // Starts at 7, neither 0 nor 1, so the checks below can tell "set to 1" from "left alone". A
    // caller has to clear the variable itself before the call.
    int hasEscapes = 7;
    const int length = krc__escapedStringLength(c.in, c.nl, &hasEscapes);
    const char* escaped = krc__escapedString(c.in, c.nl);
    if (c.out == nullptr) {
      // Null means that nothing needed escaping, so the caller goes on with its original text; the
      // length is then the plain length.
      EXPECT_EQ(escaped, nullptr) << c.in;
      EXPECT_EQ(length, int(std::strlen(c.in)));
      EXPECT_EQ(hasEscapes, 7);  // never cleared
    } else {
      ASSERT_NE(escaped, nullptr) << c.in;
      // For a"b\c the count is 5 characters plus 2 added backslashes, which is 7.
      EXPECT_STREQ(escaped, c.out);
      // The counted length is exactly what is written.
      EXPECT_EQ(length, int(std::strlen(escaped)));
      EXPECT_EQ(hasEscapes, 1);
    }
  }
}

TEST_F(UtilTest, PoolFormattedPrint) {
  const char* format = "no directives";
  char* out = nullptr;
  EXPECT_EQ(GC_asprintf(&out, format), 13);
  // The output aliases the format string here, so a caller must neither modify nor free it.
  EXPECT_EQ(out, format);  // returned itself
  // 4 characters of "/res" plus 18 of the rest make 22; the terminator is not counted.
  EXPECT_EQ(GC_asprintf(&out, "%s/Zarnivo_info.json", "/res"), 22);
  EXPECT_STREQ(out, "/res/Zarnivo_info.json");
  const char* nullText = nullptr;
  const char* constOut = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-overflow"
  GC_asprintf(&constOut, "%s/Zarnivo_info.json", nullText);  // a null text prints a placeholder
#pragma GCC diagnostic pop
  EXPECT_STREQ(constOut, "(null)/Zarnivo_info.json");
}

// nullSafeVsnprintf takes a va_list, so this wrapper turns a plain argument list into one and ends
// it after the call.
int formatted(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = nullSafeVsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

TEST(NullSafePrint, AgreesWithThePrintfFamily) {
  char ours[128];
  char theirs[128];
  const char* nullText = nullptr;
  int written = -1;
  // The star forms take extra arguments: "%*d" reads 4 and then 9, "%.*s" reads 2 and then "xyz"
  // and prints "xy". A star or size modifier read wrongly would shift the arguments behind it and
  // show up as a difference from snprintf.
  EXPECT_EQ(formatted(ours, sizeof ours, "%d|%5.2f|%-4s|%c|%%|%lld|%zu|%*d|%.*s|%x|%Lg|%p", -7, 3.14159, "ab", 'z',
                      1LL << 40, size_t(12), 4, 9, 2, "xyz", 255u, 1.5L, static_cast<void*>(ours)),
            std::snprintf(theirs, sizeof theirs, "%d|%5.2f|%-4s|%c|%%|%lld|%zu|%*d|%.*s|%x|%Lg|%p", -7, 3.14159, "ab",
                          'z', 1LL << 40, size_t(12), 4, 9, 2, "xyz", 255u, 1.5L, static_cast<void*>(ours)));
  EXPECT_STREQ(ours, theirs);
  // "[(null)]" has 8 characters, then a blank, then 10 for the bracketed field of width 8: 19 in
  // total.
  EXPECT_EQ(formatted(ours, sizeof ours, "[%s] [%8s]%n", nullText, nullText, &written), 19);
  EXPECT_STREQ(ours, "[(null)] [  (null)]");
  EXPECT_EQ(written, -1);  // %n writes nothing
  // Truncation: the full length is returned, the buffer holds what fits.
  EXPECT_EQ(formatted(ours, 5, "%s-%d", "abcdef", 12), 9);
  EXPECT_STREQ(ours, "abcd");
  // A null buffer of size 0 measures the text without writing it.
  EXPECT_EQ(formatted(nullptr, 0, "%s", "measure"), 7);
  // A percent sign at the very end has no conversion to go with it and is copied as text.
  EXPECT_EQ(formatted(ours, sizeof ours, "end %"), 5);
  EXPECT_STREQ(ours, "end %");
}

}  // namespace
