// Value references in the unit's messages, replaced by the variables' names.
#include <gtest/gtest.h>

#include "experiment/unit_messages.h"
#include "tools_support.h"

namespace zarnivo::sim {
namespace {

TEST(UnitMessages, ValueReferencesBecomeNames) {
  const ModelDescription md = parseModelDescription(testing::toyModelDescription());
  const std::pair<const char*, const char*> cases[] = {
      {"#r5# = 2 lies outside [0, 1]", "e = 2 lies outside [0, 1]"},
      {"#i0# and #b0# and #s0#", "bounces and kickEnabled and label"},  // one value reference, four types
      {"channel ##4, #r4##r5#", "channel #4, ge"},
      {"#r99# and #x1# and #r# and #r1", "#r99# and #x1# and #r# and #r1"},  // no such variable: as written
      {"no references", "no references"},
      {"#", "#"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(expandValueReferences(text, md), expected) << text;
}

TEST(UnitMessages, Fmi3ReferencesNeedNoTypeLetter) {
  const ModelDescription md = parseModelDescription(testing::toy3ModelDescription());
  const std::pair<const char*, const char*> cases[] = {
      {"#5# = 2 lies outside [0, 1]", "e = 2 lies outside [0, 1]"},
      {"#11# and #12# and #14#", "bounces and kickEnabled and label"},  // unique across types
      {"#r5# and #99# and ##3", "#r5# and #99# and #3"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(expandValueReferences(text, md), expected) << text;
}

}  // namespace
}  // namespace zarnivo::sim
