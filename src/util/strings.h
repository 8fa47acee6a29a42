// Boxed strings and arrays, the static string literals, value-to-string conversions, format
// translation, escaping and formatted printing into the memory pool.
//
// A boxed string is one block: a little-endian header word ((len + 8) << 3) + 5, the characters, a
// NUL and zero padding to the next word. It is passed around as a handle, the block address plus
// 3: the characters start at handle + 5, the header sits at handle - 3. Boxed strings come from the
// memory pool (pointer-free slot of the allocation interface) and are never freed one by one.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/log.h"
#include "base/thread_data.h"

using krc_string = void*;  // boxed string handle (same alias as base/runtime_data.h)

// ---- Layout helpers ---------------------------------------------------------------------------

inline constexpr uint64_t mrv_string_header(size_t len) { return ((uint64_t(len) + 8) << 3) + 5; }
// Bytes of the block of a string of len characters: the header word plus the words for len + 1 bytes.
inline constexpr size_t mrv_string_block_size(size_t len) { return 8 * ((8 * len + 69) / 64) + 8; }

inline uint64_t mrv_header_of(const void* handle) {
  uint64_t header;
  std::memcpy(&header, static_cast<const char*>(handle) - 3, sizeof header);
  return header;
}
inline bool mrv_is_string(const void* handle) { return (mrv_header_of(handle) & 7) == 5; }
inline const char* mrv_string_data(const void* handle) { return static_cast<const char*>(handle) + 5; }
inline char* mrv_string_data_mutable(void* handle) { return static_cast<char*>(handle) + 5; }
inline size_t mrv_string_length(const void* handle) { return size_t(mrv_header_of(handle) >> 3) - 8; }

// Boxed array: header (slots << 10) + 1020, then one handle per slot; handle = block address + 3.
inline constexpr uint64_t mrv_array_header(size_t slots) { return (uint64_t(slots) << 10) + 1020; }
inline size_t mrv_array_length(const void* handle) { return size_t(mrv_header_of(handle) >> 10); }
inline void* mrv_array_get(const void* handle, size_t i) {
  void* slot;
  std::memcpy(&slot, static_cast<const char*>(handle) + 5 + 8 * i, sizeof slot);
  return slot;
}

// A boxed string in initialised data, built at compile time: `constexpr BoxedStringLiteral<...>`
// through mrv_literal("text"); handle() is a constant expression.
template <size_t Bytes>
struct BoxedStringLiteral {
  alignas(8) unsigned char bytes[Bytes];
  constexpr krc_string handle() const { return const_cast<unsigned char*>(&bytes[3]); }
};

template <size_t N>
constexpr BoxedStringLiteral<mrv_string_block_size(N - 1)> mrv_literal(const char (&text)[N]) {
  BoxedStringLiteral<mrv_string_block_size(N - 1)> literal{};
  const uint64_t header = mrv_string_header(N - 1);
  for (int i = 0; i < 8; ++i) literal.bytes[i] = static_cast<unsigned char>(header >> (8 * i));
  for (size_t i = 0; i + 1 < N; ++i) literal.bytes[8 + i] = static_cast<unsigned char>(text[i]);
  return literal;
}

// A boxed array with N slots in writable static data (slots hold handles, which are addresses and
// therefore cannot be laid out at compile time as bytes). handle() is the block address plus 3.
template <size_t N>
struct BoxedArray {
  alignas(8) uint64_t header = mrv_array_header(N);
  void* slots[N];
  void* handle() { return reinterpret_cast<char*>(this) + 3; }
};

// ---- Static literals --------------------------------------------------------------------------

extern const BoxedStringLiteral<16> KRC_STRINGLIT_0;
extern const BoxedStringLiteral<16> KRC_STRINGLIT_BOOLSTRING_0;
extern const BoxedStringLiteral<16> KRC_STRINGLIT_BOOLSTRING_1;
extern const BoxedStringLiteral<32> KRC_STRINGLIT_UNINITIALIZED;

// The 255 one-character literals KRC_STRINGLIT_1_01 ... KRC_STRINGLIT_1_FF.
#define KRC_ONE_CHAR_CODES(X)                                                                          \
  X(01) X(02) X(03) X(04) X(05) X(06) X(07) X(08) X(09) X(0A) X(0B) X(0C) X(0D) X(0E) X(0F) X(10)     \
  X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(1A) X(1B) X(1C) X(1D) X(1E) X(1F) X(20)     \
  X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(2A) X(2B) X(2C) X(2D) X(2E) X(2F) X(30)     \
  X(31) X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(3A) X(3B) X(3C) X(3D) X(3E) X(3F) X(40)     \
  X(41) X(42) X(43) X(44) X(45) X(46) X(47) X(48) X(49) X(4A) X(4B) X(4C) X(4D) X(4E) X(4F) X(50)     \
  X(51) X(52) X(53) X(54) X(55) X(56) X(57) X(58) X(59) X(5A) X(5B) X(5C) X(5D) X(5E) X(5F) X(60)     \
  X(61) X(62) X(63) X(64) X(65) X(66) X(67) X(68) X(69) X(6A) X(6B) X(6C) X(6D) X(6E) X(6F) X(70)     \
  X(71) X(72) X(73) X(74) X(75) X(76) X(77) X(78) X(79) X(7A) X(7B) X(7C) X(7D) X(7E) X(7F) X(80)     \
  X(81) X(82) X(83) X(84) X(85) X(86) X(87) X(88) X(89) X(8A) X(8B) X(8C) X(8D) X(8E) X(8F) X(90)     \
  X(91) X(92) X(93) X(94) X(95) X(96) X(97) X(98) X(99) X(9A) X(9B) X(9C) X(9D) X(9E) X(9F) X(A0)     \
  X(A1) X(A2) X(A3) X(A4) X(A5) X(A6) X(A7) X(A8) X(A9) X(AA) X(AB) X(AC) X(AD) X(AE) X(AF) X(B0)     \
  X(B1) X(B2) X(B3) X(B4) X(B5) X(B6) X(B7) X(B8) X(B9) X(BA) X(BB) X(BC) X(BD) X(BE) X(BF) X(C0)     \
  X(C1) X(C2) X(C3) X(C4) X(C5) X(C6) X(C7) X(C8) X(C9) X(CA) X(CB) X(CC) X(CD) X(CE) X(CF) X(D0)     \
  X(D1) X(D2) X(D3) X(D4) X(D5) X(D6) X(D7) X(D8) X(D9) X(DA) X(DB) X(DC) X(DD) X(DE) X(DF) X(E0)     \
  X(E1) X(E2) X(E3) X(E4) X(E5) X(E6) X(E7) X(E8) X(E9) X(EA) X(EB) X(EC) X(ED) X(EE) X(EF) X(F0)     \
  X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(FA) X(FB) X(FC) X(FD) X(FE) X(FF)

#define KRC_DECLARE_ONE_CHAR_LITERAL(hex) extern const BoxedStringLiteral<16> KRC_STRINGLIT_1_##hex;
KRC_ONE_CHAR_CODES(KRC_DECLARE_ONE_CHAR_LITERAL)
#undef KRC_DECLARE_ONE_CHAR_LITERAL

extern const krc_string mrv_emptystring;
extern const krc_string mrv_strings_len1[256];  // entry 0 is null
extern const krc_string mrv_strings_boolString[2];  // "false", "true"
extern const krc_string mrv_string_uninitialized;

// ---- Boxed string operations ------------------------------------------------------------------

// A new string of len characters (first character NUL), or mrv_emptystring for len 0.
krc_string alloc_vexil_string(int len);
// A new string holding the given bytes (mrv_emptystring when empty).
krc_string mrv_mk_scon_len(const char* text, size_t len);
krc_string mrv_mk_scon(const char* text);

krc_string vexil_string_to_vexil_string(krc_string s);
krc_string vexil_integer_to_vexil_string(int64_t i, int minLen, bool leftJustified);
krc_string vexil_real_to_vexil_string(double r, int signDigits, int minLen, bool leftJustified);
krc_string vexil_boolean_to_vexil_string(bool b, int minLen, bool leftJustified);
// names[value - 1]; value must lie in 1 .. number of names.
krc_string enum_to_vexil_string(int value, const char* const* names, int minLen, bool leftJustified);

inline constexpr int VEXIL_FORMAT_BUFFER_SIZE = 400;
krc_string vexil_string_format_to_c_string_format(krc_string format);
krc_string vexil_real_to_vexil_string_format(double r, krc_string format);
krc_string vexil_integer_to_vexil_string_format(int64_t i, krc_string format);

krc_string stringAppend(krc_string a, krc_string b);
int mrv_stringCompare(krc_string a, krc_string b);

// Escaping of \a \b \v \f " \\ (always) and of line feed and carriage return (when nl is non-zero).
// Every escaped character takes two output characters; a CR LF pair becomes "\r\n".
int krc__escapedStringLength(const char* text, int nl, int* hasEscapes);
char* krc__escapedString(const char* text, int nl);  // pool text, or null when nothing is escaped

// ---- Formatted printing -----------------------------------------------------------------------

// vsnprintf with the same contract (writes at most size bytes including the NUL, returns the
// length of the whole text or -1), except that a null "%s" argument prints NULL_TEXT_PLACEHOLDER
// and "%n" writes nothing.
int nullSafeVsnprintf(char* buffer, size_t size, const char* format, va_list args);
int nullSafeSnprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Formats into a text from the memory pool and returns its length. A format without "%" is
// returned itself (no copy).
int GC_asprintf(char** out, const char* format, ...) __attribute__((format(printf, 2, 3)));
int GC_vasprintf(char** out, const char* format, va_list args);
int GC_asprintf(const char** out, const char* format, ...) __attribute__((format(printf, 2, 3)));
int GC_vasprintf(const char** out, const char* format, va_list args);
