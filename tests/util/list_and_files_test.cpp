// List, file helpers, the in-memory file map and the portability routines.
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/alloc.h"
#include "util/file_util.h"
#include "util/list.h"
#include "util_test_support.h"

namespace {

using util_test::UtilTest;
namespace fs = std::filesystem;

// Exercises the linked list, the in-memory file maps, the small file wrappers and the portability
// routines for temporary directories, real paths, formatted text and number parsing. List payloads
// are ints read back through value. The file tests share a fixture that makes a fresh directory
// for each test and removes it afterwards. Expected failures run inside raises, after which the
// last recorded message is compared.
int value(void* payload) { return *static_cast<int*>(payload); }

TEST_F(UtilTest, ListKeepsHeadTailAndLength) {
  // The list is told the payload size once, and later calls pass only a pointer to an item of that
  // size.
  List* list = allocList(sizeof(int));
  int item = 1;
  listPushFront(list, &item);  // [1]
  item = 99;                   // payloads are copies
  EXPECT_EQ(list->head, list->tail);
  EXPECT_EQ(value(listFirstData(list)), 1);
  item = 2;
  listPushBack(list, &item);  // [1 2]
  item = 3;
  listInsert(list, list->tail, &item);  // after the last: becomes the tail, [1 2 3]
  EXPECT_EQ(value(listLastData(list)), 3);
  // Inserting after the last node has to move the tail and still end the chain with null.
  EXPECT_EQ(list->tail->next, nullptr);
  item = 4;
  listInsert(list, list->head, &item);  // [1 4 2 3]
  EXPECT_EQ(listLen(list), 4);
  std::string order;
  // Adding the value to '0' gives one character per node, which works because the payloads are
  // single digits.
  for (ListNode* n = listFirstNode(list); n != nullptr; n = listNextNode(n)) order += char('0' + value(listNodeData(n)));
  EXPECT_EQ(order, "1423");
  item = 7;
  updateNodeData(list, list->head, &item);
  EXPECT_EQ(value(listFirstData(list)), 7);

  // Trimming after the second node leaves the bookkeeping to the caller.
  ListNode* second = list->head->next;
  // Drops the nodes from the third one on, so [7 4 2 3] becomes [7 4] and the length falls from 4
  // to 2. The second node's next pointer and the list's tail still refer to removed nodes until
  // the two steps below reset them.
  removeNodes(list, second->next);
  EXPECT_EQ(listLen(list), 2);
  updateNodeNext(list, second, nullptr);
  list->tail = second;

  listPopFront(list);
  listPopFront(list);
  // Both ends must become null with the last pop, or the tail would point at a released node.
  EXPECT_EQ(list->head, nullptr);
  EXPECT_EQ(list->tail, nullptr);
  EXPECT_EQ(listLen(list), 0);
  listPopFront(list);  // empty: ignored
  listPushBack(list, &item);
  // A push onto an emptied list has to set both ends again, as on a new one.
  EXPECT_EQ(list->head, list->tail);
  listClear(list);
  EXPECT_EQ(listLen(list), 0);
  freeList(list);
  // Freeing, clearing and popping accept a null list quietly, unlike the calls in the error test.
  freeList(nullptr);
  listClear(nullptr);
  listPopFront(nullptr);
}

TEST_F(UtilTest, ListErrors) {
  List* list = allocList(sizeof(int));
  int item = 0;
  // Each call is stored as a function so that the loop can run it inside raises. A null list, an
  // empty list and a null node are told apart by their messages.
  const struct {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] { listPushFront(nullptr, &item); }, "invalid list-pointer"},
      {[&] { listLen(nullptr); }, "invalid list-pointer"},
      {[&] { listFirstData(list); }, "empty list"},
      {[&] { listLastData(list); }, "empty list"},
      {[&] { listFirstNode(list); }, "invalid fist list-pointer"},
      {[&] { listNextNode(nullptr); }, "invalid list-node"},
      {[&] { listNodeData(nullptr); }, "invalid list-node"},
      {[&] { updateNodeData(list, nullptr, &item); }, "invalid list-node"},
      {[&] { updatelistFirst(nullptr, nullptr); }, "invalid list-pointer"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(raises(c.call)) << c.message;
    EXPECT_EQ(lastMessage(), c.message);
  }
  freeList(list);
}

class FileTest : public UtilTest {
 protected:
  void SetUp() override {
    UtilTest::SetUp();
    // mkdtemp overwrites the six X characters in place, so the template must be a writable array.
    char tmpl[] = "/tmp/zarnivo-util-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    UtilTest::TearDown();
  }
  std::string write(const std::string& name, const std::string& contents) {
    const std::string path = dir_ + "/" + name;
    // Inserting a std::string writes its full length, embedded zero bytes included. The temporary
    // stream closes at the end of the statement, so the file is complete before its path is
    // returned.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  std::string dir_;
};

TEST_F(FileTest, ReadMapHoldsTheWholeFileTerminated) {
  // The explicit length of 7 keeps the zero byte and the "def" after it; building the string from
  // the literal alone would stop at "abc".
  const std::string path = write("data.txt", std::string("abc\0def", 7));
  InMemoryReadMap map;
  krc_mmap_open_read_inmemory(&map, path.c_str());
  ASSERT_EQ(map.size, 7);
  EXPECT_EQ(std::string(map.data, 7), std::string("abc\0def", 7));
  EXPECT_EQ(map.data[7], '\0');  // scanners may treat the data as text
  krc_mmap_close_read_inmemory(&map);
  EXPECT_EQ(map.data, nullptr);
}

TEST_F(FileTest, ReadMapErrors) {
  const std::string empty = write("empty.txt", "");
  const std::string missing = dir_ + "/missing.txt";
  // An empty file is an error of its own, since it opens but yields no data. The other two rows
  // carry the system's reason for the failure.
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {empty, "Failed to read file data: " + empty + "\n"},
      {missing, "Failed to open file " + missing + " for reading: No such file or directory\n"},
      {dir_, "Failed to open file " + dir_ + " for reading: Is a directory\n"},
  };
  for (const auto& c : cases) {
    InMemoryReadMap map;
    EXPECT_TRUE(raises([&] { krc_mmap_open_read_inmemory(&map, c.path.c_str()); })) << c.path;
    EXPECT_EQ(lastMessage(), c.message);
    // After a failed open the map holds no buffer, so there is nothing to close.
    EXPECT_EQ(map.data, nullptr);
  }
}

TEST_F(FileTest, WriteMapPadsReadsPartlyAndWritesBack) {
  const std::string path = write("w.bin", "hello");
  InMemoryWriteMap map;
  // The requested length decides the map's size: 5 bytes come from the file and 3 are zero.
  krc_mmap_open_write_inmemory(&map, path.c_str(), 8);  // longer than the file: zero padded
  ASSERT_EQ(map.size, 8);
  EXPECT_EQ(std::string(map.data, 8), std::string("hello\0\0\0", 8));
  std::memcpy(map.data, "HELLO!!!", 8);
  // The new bytes reach the file on close, so the file is read only after this call. It has grown
  // from 5 to 8 bytes.
  krc_mmap_close_write_inmemory(&map);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "HELLO!!!");

  InMemoryWriteMap part;
  krc_mmap_open_write_inmemory(&part, path.c_str(), 3);  // shorter: only that much is read
  EXPECT_EQ(std::string(part.data, 3), "HEL");
  krc_mmap_close_write_inmemory(&part);
}

TEST_F(FileTest, FileHelpers) {
  const std::string path = write("f.txt", "x");
  FILE* file = krc_fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(krc_fopen(nullptr, "rb"), nullptr);
  EXPECT_EQ(krc_fopen((dir_ + "/none").c_str(), "rb"), nullptr);
  struct stat status;
  EXPECT_EQ(krc_stat(path.c_str(), &status), 0);
  EXPECT_EQ(krc_unlink(path.c_str()), 0);
  EXPECT_NE(krc_stat(path.c_str(), &status), 0);
}

TEST_F(FileTest, Mkdtemp) {
  // One X too few, X characters that are not at the end, and an empty template.
  for (const char* bad : {"XXXXX", "/tmp/zarnivo-XXXXXy", ""}) {
    std::string tmpl = bad;
    EXPECT_EQ(krc_port::mkdtemp(tmpl.data()), nullptr) << bad;
    EXPECT_EQ(tmpl, bad);  // untouched
  }
  // Only the six trailing characters change (the fixture's own directory name may hold an 'X').
  const std::string prefix = dir_ + "/t";
  std::string tmpl = prefix + "XXXXXX";
  // The result is the caller's own buffer, rewritten, and not a new string.
  ASSERT_EQ(krc_port::mkdtemp(tmpl.data()), tmpl.data());
  EXPECT_TRUE(fs::is_directory(tmpl));
  EXPECT_EQ(tmpl.substr(0, prefix.size()), prefix);
  ASSERT_EQ(tmpl.size(), prefix.size() + 6);
  for (size_t i = prefix.size(); i < tmpl.size(); ++i) EXPECT_TRUE(tmpl[i] >= '0' && tmpl[i] <= '9') << tmpl;
}

TEST_F(FileTest, RealpathFitsTheBufferOrWarns) {
  char buffer[KRC_PATH_MAX];
  // The expected path is resolved separately, because the temporary directory may itself lie
  // behind a symbolic link.
  const std::string canonical = fs::canonical(dir_).string();
  EXPECT_EQ(krc_port::realpath((dir_ + "/./").c_str(), buffer), buffer);
  EXPECT_EQ(std::string(buffer), canonical);

  const std::string missing = dir_ + "/missing";
  // Compares addresses: on failure the input pointer comes back, not the buffer. Errno 2 is "no
  // such file" on Linux.
  EXPECT_EQ(krc_port::realpath(missing.c_str(), buffer), missing.c_str());
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings().back(), "System.realpath failed on " + missing + " with errno: 2");

  // An existing path longer than the buffer is refused, not copied past its end.
  std::string deep = dir_;
  // Each pass adds 27 characters, so the path ends 10 to 36 past the limit. It is built one level
  // at a time because create_directory needs an existing parent, and each single name stays short.
  while (deep.size() < size_t(KRC_PATH_MAX) + 10) {
    deep += "/abcdefghijklmnopqrstuvwxyz";
    ASSERT_TRUE(fs::create_directory(deep));
  }
  EXPECT_EQ(krc_port::realpath(deep.c_str(), buffer), deep.c_str());
  // 36 is Linux's "file name too long".
  EXPECT_NE(warnings().back().find("with errno: 36"), std::string::npos);
}

TEST_F(UtilTest, FormattedAllocationAndNumbers) {
  char* out = nullptr;
  // The return value counts the characters of "n=5" without the terminator.
  EXPECT_EQ(krc_port::asprintf(&out, "%s=%d", "n", 5), 3);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "n=5");
  krc_alloc_interface.free_string(out);

  char* end = nullptr;
  const char* number = "2.5e3,";
  EXPECT_EQ(kr_strtod(number, &end), 2500.0);
  // "2.5e3" is five characters, so parsing stops at the comma.
  EXPECT_EQ(end, number + 5);
}

// The decimal point stays "." under a locale that writes a comma.
TEST_F(UtilTest, NumbersIgnoreACommaLocale) {
  // Copied because a later setlocale call may overwrite the returned text.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (e.g. localedef -i de_DE -f UTF-8 de_DE.UTF-8)";
  char* end = nullptr;
  const double value = kr_strtod("0.5", &end);
  // The locale is process-wide, so it is restored before the checks. A parser that followed the
  // comma locale would stop at the point, giving 0 and leaving ".5".
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(value, 0.5);
  EXPECT_STREQ(end, "");
}

}  // namespace
