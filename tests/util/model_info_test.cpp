// The model info file reader: tables, optional members, profiling blocks and malformed files.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "util/model_info_reader.h"
#include "util_test_support.h"

namespace {

using util_test::UtilTest;

// The text stops after a comma, still inside the outer object, so more members must follow. The
// nested value mixes a negative exponent number, an empty array and the string "]"; a skipper that
// counted brackets without tracking strings would end there too early.
const char* const kHeader =
    "{\"format\":\"Transformational debugger info\",\"version\":1,\n"
    "\"info\":{\"name\":\"Zarnivo\",\"description\":\"circuit \\\"model\\\"\"},\n"
    "\"variables\":{\"L.i\":{\"comment\":\"\",\"kind\":\"state\",\"nested\":[1,-2.5e-3,{\"a\":[]},\"]\"]}},\n";

// Four records whose eqIndex runs from 0 to 3, matching the count set in SetUp. Records 1 and 3
// carry the tags that earn a block at measure_time_flag 1. Record 2 puts blanks inside its array
// and an escaped quote in a name, and record 3 has a blank before "defines".
const char* const kEquations =
    "{\"eqIndex\":0,\"tag\":\"dummy\"},\n"
    "{\"eqIndex\":1,\"parent\":0,\"section\":\"initial\",\"tag\":\"system\",\"display\":\"non-linear\","
    "\"unknowns\":2,\"defines\":[\"x\",\"y\"],\"equation\":[\"x = y\"]},\n"
    "{\"eqIndex\":2,\"section\":\"regular\",\"defines\":[ \"z\\\"q\" ] ,\"source\":{\"info\":{\"line\":[1,2]}}},\n"
    "{\"eqIndex\":3,\"tag\":\"tornsystem\", \"defines\":[\"skipped\"]}";

// Closes the object opened by the header, so the defaults give a complete file with four equations
// and no functions. Tests swap in other lists to make the table sizes disagree with the counts in
// info_.
std::string infoText(const std::string& equations = kEquations, const std::string& functions = "[]") {
  return std::string(kHeader) + "\"equations\":[" + equations + "],\n\"functions\":" + functions + "\n}\n";
}

class ModelInfoTest : public UtilTest {
 protected:
  // The expected count is set before parsing and is not taken from the text: a list of one
  // equation against nEquations 4 is refused. Here fileName just feeds the error messages, since
  // modelInfoParse gets its text directly.
  void SetUp() override {
    UtilTest::SetUp();
    info_.fileName = "test_info.json";
    info_.nEquations = 4;
  }
  // The flag is a global, so a value left over from ProfilingBlocks would give blocks to equations
  // in later tests.
  void TearDown() override {
    measure_time_flag = 0;
    UtilTest::TearDown();
  }
  // Parses text (no terminator after it) and returns true when it was accepted.
  bool parses(const std::string& text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);  // no NUL right after the text
    std::memcpy(copy.get(), text.data(), text.size());
    // make_unique zero-fills the array, so without this line the spare byte would act as a
    // terminator and hide a read past the given size.
    copy[text.size()] = 'X';
    // The buffer is freed on return, yet tests read names from the tables afterwards, so those
    // names must not point into it.
    return !raises([&] { modelInfoParse(&info_, copy.get(), text.size()); });
  }
  ModelInfo info_;
};

TEST_F(ModelInfoTest, FillsBothTables) {
  info_.nFunctions = 2;
  ASSERT_TRUE(parses(infoText(kEquations, "[\"Zarnivo.f\", \"g\\\"h\"]"))) << lastMessage();
  ASSERT_NE(info_.equationInfo, nullptr);
  const EquationInfo& e1 = info_.equationInfo[1];
  EXPECT_EQ(e1.id, 1);
  ASSERT_EQ(e1.defineCount, 2);
  EXPECT_STREQ(e1.defines[0], "x");
  EXPECT_STREQ(e1.defines[1], "y");
  // White space inside the array is allowed; the escape stays as written.
  ASSERT_EQ(info_.equationInfo[2].defineCount, 1);
  EXPECT_STREQ(info_.equationInfo[2].defines[0], "z\\\"q");
  // "defines" after a blank following the comma is an ordinary member and is skipped.
  EXPECT_EQ(info_.equationInfo[3].defineCount, 0);
  EXPECT_EQ(info_.equationInfo[3].defines, nullptr);
  EXPECT_EQ(info_.equationInfo[0].defines, nullptr);
  // With measure_time_flag at 0 the tags of records 1 and 3 have no effect.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(info_.equationInfo[i].profileBlockIndex, 0);
  EXPECT_EQ(info_.nProfileBlocks, 0);
  EXPECT_STREQ(info_.functionNames[0].name, "Zarnivo.f");
  EXPECT_EQ(info_.functionNames[1].id, 1);
  EXPECT_STREQ(info_.functionNames[1].name, "g\\\"h");
  EXPECT_STREQ(info_.functionNames[1].info.fileName, "");

  EquationInfo copy = modelInfoGetEquation(&info_, 1);
  EXPECT_EQ(copy.defineCount, 2);
  // The table has 4 entries; index 99 yields an entry that carries the requested id but no names,
  // not an error.
  EXPECT_EQ(modelInfoGetEquation(&info_, 99).defineCount, 0);  // outside the table: no texts
  EXPECT_EQ(modelInfoGetEquation(&info_, 99).id, 99);
  EXPECT_STREQ(modelInfoGetFunction(&info_, 1).name, "g\\\"h");
  EXPECT_STREQ(modelInfoGetFunction(&info_, 5).name, "");
  freeModelInfo(&info_);
  EXPECT_EQ(info_.equationInfo, nullptr);
}

TEST_F(ModelInfoTest, ProfilingBlocks) {
  measure_time_flag = 1;  // the tagged systems get blocks
  ASSERT_TRUE(parses(infoText())) << lastMessage();
  // Blocks are numbered from 0 in file order: equation 1 takes 0 and equation 3 takes 1. Untagged
  // equation 2 also reads 0, so a zero index alone does not tell whether an equation has a block.
  EXPECT_EQ(info_.equationInfo[1].profileBlockIndex, 0);
  EXPECT_EQ(info_.equationInfo[3].profileBlockIndex, 1);
  EXPECT_EQ(info_.equationInfo[2].profileBlockIndex, 0);
  EXPECT_EQ(info_.nProfileBlocks, 2);
  EXPECT_EQ(modelInfoGetEquationIndexByProfileBlock(&info_, 1), 3);
  // Index 3 exceeds the count of 2 and fails the range check. Index 2 below equals the count, gets
  // past that check and fails in the search, hence the different message.
  EXPECT_TRUE(raises([&] { modelInfoGetEquationIndexByProfileBlock(&info_, 3); }));
  EXPECT_EQ(lastMessage(), "Requested equation with profiler index 3, but we only have 2 such blocks");
  EXPECT_TRUE(raises([&] { modelInfoGetEquationIndexByProfileBlock(&info_, 2); }));
  EXPECT_EQ(lastMessage(), "Requested equation with profiler index 2, but could not find it!");

  measure_time_flag = 2;  // every equation after the first gets one, after block 0
  // Parsing again into the same info_ starts the count anew: 4 stands for blocks 0 to 3, with the
  // earlier 2 not added.
  ASSERT_TRUE(parses(infoText()));
  EXPECT_EQ(info_.equationInfo[1].profileBlockIndex, 1);
  EXPECT_EQ(info_.equationInfo[3].profileBlockIndex, 3);
  EXPECT_EQ(info_.nProfileBlocks, 4);
}

TEST_F(ModelInfoTest, MalformedFilesAreRefusedWithAMessage) {
  std::string badFormat = infoText();
  badFormat.replace(badFormat.find("debugger"), 8, "Debugger");
  std::string badIndex = infoText();
  // The replaced text is 11 characters long, and the new index 5 breaks the rule that each
  // record's eqIndex equals its position.
  badIndex.replace(badIndex.find("\"eqIndex\":3"), 11, "\"eqIndex\":5");
  std::string tab = infoText();
  // Puts a tab between the comma and the newline. The reader accepts a newline there but not other
  // white space, so the message starts its quotation at the tab.
  tab.replace(tab.find(",\n\"functions\""), 1, ",\t");
  // Messages quote at most 20 characters of the remaining text, which is why most expectations
  // break off mid-word. The version, literal and nesting rows pass the header alone, because the
  // reader must stop before it reaches the equations.
  const struct {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"format", badFormat,
       "JSON string value Transformational debugger info expected, got: \"Transformational De"},
      {"index", badIndex, "Got number 5.000000, expected: 3.000000"},
      {"tab", tab, "JSON string value functions expected, got: \t\n\"functions\":[]\n}\n"},
      {"functions", infoText(kEquations, "[\"f\"]"), "Expected ']', got: \"f\"]\n}\n"},
      {"too few equations", infoText("{\"eqIndex\":0}"), "Expected ',', got: ],\n\"functions\":[]\n}\n"},
      {"version", std::string(kHeader).replace(std::string(kHeader).find("1"), 1, "2"), "Expected '1', got: 2,\n\"info\":{\"name\":\"Z"},
      {"not a number", infoText("{\"eqIndex\":x}"), "Expected number, got: x}],\n\"functions\":[]\n"},
      {"skipped literal", std::string(kHeader).replace(std::string(kHeader).find("[1,"), 3, "[tr"), "JSON value expected, got: tr-2.5e-3,{\"a\":[]},\""},
      {"nesting", std::string(kHeader).replace(std::string(kHeader).find("[1,"), 1, std::string(300, '[')), "JSON value nested too deeply, got: [[[[[[[[[[[[[[[[[[[["},
  };
  // All rows share one info_, so each failed parse must leave it fit for the next.
  for (const auto& c : cases) {
    EXPECT_FALSE(parses(c.text)) << c.what;
    EXPECT_EQ(lastMessage(), std::string("Failed to read model info file test_info.json: ") + c.message) << c.what;
    EXPECT_EQ(info_.equationInfo, nullptr) << c.what;  // nothing half-built stays behind
  }
}

TEST_F(ModelInfoTest, ScannerMessageAlsoGoesToStandardError) {
  std::string badIndex = infoText();
  badIndex.replace(badIndex.find("\"eqIndex\":3"), 11, "\"eqIndex\":5");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(parses(badIndex));
  // Standard error gets the bare scanner text, without the file name that the raised message puts
  // in front.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Got number 5.000000, expected: 3.000000\n");
}

TEST_F(ModelInfoTest, EveryTruncationIsRefused) {
  const std::string text = infoText();
  // Index of the closing brace. A prefix of length end lacks just that brace, so the last refusal
  // reports that '}' was expected with nothing left to quote. The prefix one longer is accepted,
  // so the final newline is optional.
  const std::size_t end = text.rfind('}');
  for (std::size_t n = 0; n <= end; ++n) ASSERT_FALSE(parses(text.substr(0, n))) << n;
  EXPECT_EQ(lastMessage(), "Failed to read model info file test_info.json: Expected '}', got: ");
  EXPECT_TRUE(parses(text.substr(0, end + 1)));
}

TEST_F(ModelInfoTest, ScannerStepsStopAtTheEnd) {
  // The returned pointer stands right behind the value: leading blanks are consumed, while the
  // blank before "tail" stays.
  EXPECT_STREQ(skipValue(" [1, {\"a\":\"b\\\"\"}, []] tail"), " tail");
  // The text begins at the first member, as if the opening brace had already been read.
  EXPECT_STREQ(skipObjectRest("\"k\":-1.5e2} rest", 1), " rest");
  // The text ends in a lone backslash, so skipping two characters for the escape would jump over
  // the terminator.
  EXPECT_TRUE(raises([] { skipValue("\"open \\"); }));
  EXPECT_NE(lastMessage().find("Found end of file, expected end of string"), std::string::npos);
  EXPECT_TRUE(raises([] { skipObjectRest("\"k\" 1}", 1); }));
  EXPECT_NE(lastMessage().find("JSON object expected ':', got: 1}"), std::string::npos);
  EXPECT_TRUE(raises([] { skipObjectRest("\"k\":1 \"m\":2}", 1); }));
  EXPECT_NE(lastMessage().find("JSON object expected ',' or '}', got: \"m\":2}"), std::string::npos);
  EXPECT_TRUE(raises([] { skipValue("[1 2]"); }));
  EXPECT_NE(lastMessage().find("JSON array expected ',' or ']', got: 2]"), std::string::npos);
  EXPECT_TRUE(raises([] { skipValue("-x"); }));
  EXPECT_NE(lastMessage().find("Not a number, got -x"), std::string::npos);
}

class ModelInfoFileTest : public ModelInfoTest {
 protected:
  void SetUp() override {
    ModelInfoTest::SetUp();
    // mkdtemp writes the generated name into its argument, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zarnivo-info-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/Zarnivo_info.json";
    // info_ borrows the characters of path_, so path_ must not be changed while info_ is in use.
    info_.fileName = path_.c_str();
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ModelInfoTest::TearDown();
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a test reads it.
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string dir_, path_;
};

TEST_F(ModelInfoFileTest, ReadsReleasesAndReadsAgain) {
  write(infoText());
  ASSERT_FALSE(raises([&] { modelInfoInit(&info_); })) << lastMessage();
  EXPECT_EQ(info_.infoText, nullptr);  // the released copy is not left behind
  EXPECT_EQ(info_.equationInfo[1].defineCount, 2);
  // A second start (reset) reads the file anew instead of scanning freed memory.
  freeModelInfo(&info_);
  ASSERT_FALSE(raises([&] { modelInfoInit(&info_); }));
  EXPECT_STREQ(modelInfoGetEquation(&info_, 1).defines[1], "y");
  // Freeing and reading again keep the caller's pointer itself, not a copy of the name.
  EXPECT_EQ(info_.fileName, path_.c_str());
}

TEST_F(ModelInfoFileTest, MissingMalformedOrAbsentFile) {
  EXPECT_TRUE(raises([&] { modelInfoInit(&info_); }));
  EXPECT_EQ(lastMessage(), "Failed to open file " + path_ + " for reading: No such file or directory\n");

  write(infoText("{\"eqIndex\":0}"));
  // No successful modelInfoInit came before, so the getter loads the file on its own and raises
  // the same error.
  EXPECT_TRUE(raises([&] { modelInfoGetEquation(&info_, 1); }));  // the lazy start reports too
  // rfind with position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(lastMessage().rfind("Failed to read model info file " + path_ + ": Expected ','", 0), 0u);
  EXPECT_EQ(info_.infoText, nullptr);

  ModelInfo none;  // no resources directory, hence no file name
  none.nEquations = 3;
  ASSERT_FALSE(raises([&] { modelInfoInit(&none); }));
  EXPECT_EQ(modelInfoGetEquation(&none, 2).id, 2);
  EXPECT_EQ(modelInfoGetEquation(&none, 2).defineCount, 0);
}

}  // namespace
