// The state archive's byte coding: fixed little-endian layout, the three modes over one
// description, and the envelope's checksum (the standard CRC-32 check value).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/state_archive.h"

namespace {

struct Sample {
  double x = 0;
  int n = 0;
  signed char flag = 0;
  std::vector<double> values = std::vector<double>(3);
  void describe(StateArchive& a) {
    a.field(x);
    a.bounded(n, 0, 9, "the count");
    a.field(flag);
    a.fields(values, "the values");
  }
};

TEST(StateArchive, WritesLittleEndianAndReadsBackWhatItChecked) {
  Sample in;
  in.x = -0.0;
  in.n = 7;
  in.flag = -2;
  in.values = {1.5, -2.25, 1e300};
  std::vector<unsigned char> bytes;
  StateArchive w = StateArchive::writer(bytes);
  in.describe(w);
  ASSERT_TRUE(w.complete());
  ASSERT_EQ(bytes.size(), 8u + 4 + 1 + 8 + 3 * 8);
  EXPECT_EQ(bytes[7], 0x80);  // the sign bit of -0.0, in the last byte
  EXPECT_EQ(bytes[8], 7);

  Sample out;
  StateArchive check = StateArchive::checker(bytes.data(), bytes.size());
  out.describe(check);
  EXPECT_TRUE(check.complete());
  EXPECT_EQ(out.n, 0) << "checking changes nothing";
  StateArchive read = StateArchive::reader(bytes.data(), bytes.size());
  out.describe(read);
  ASSERT_TRUE(read.complete());
  EXPECT_TRUE(std::signbit(out.x));
  EXPECT_EQ(out.n, 7);
  EXPECT_EQ(out.flag, -2);
  EXPECT_EQ(out.values, in.values);

  // Out of its bounds, a wrong length, a byte too many: refused with the reason.
  bytes[8] = 12;
  StateArchive bounded = StateArchive::checker(bytes.data(), bytes.size());
  out.describe(bounded);
  EXPECT_EQ(bounded.error(), "the count has the value 12, not one of 0 to 9");
  bytes[8] = 7;
  out.values.resize(2);
  StateArchive length = StateArchive::checker(bytes.data(), bytes.size());
  out.describe(length);
  EXPECT_EQ(length.error(), "the values is 3 in the state and 2 in this instance");
  out.values.resize(3);
  bytes.push_back(0);
  StateArchive longer = StateArchive::checker(bytes.data(), bytes.size());
  out.describe(longer);
  EXPECT_FALSE(longer.complete());
  EXPECT_EQ(longer.error(), "the state has 1 bytes more than its fields take");
}

TEST(StateEnvelope, ChecksumIsTheStandardCrc32) {
  const char* check = "123456789";
  EXPECT_EQ(state_envelope::crc32(reinterpret_cast<const unsigned char*>(check), std::strlen(check)), 0xcbf43926u);
  // Eight bytes at a time and the bitwise definition agree on a longer text.
  std::vector<unsigned char> text(1001);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<unsigned char>(i * 131 + 7);
  uint32_t c = 0xffffffffu;
  for (unsigned char byte : text) {
    c ^= byte;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
  }
  EXPECT_EQ(~c, state_envelope::crc32(text.data(), text.size()));
}

}  // namespace
