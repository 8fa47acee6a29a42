// Resource location, resource URIs and the integer power.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/runtime_data.h"
#include "util/resource_uri.h"
#include "util_test_support.h"

namespace {

using util_test::UtilTest;
namespace fs = std::filesystem;

// Turns resource locations and URIs into file paths and compares them with expected results, and
// also checks the integer power function. The location tests are pure text work on tables of
// inputs, for both Windows and Linux path rules. The URI tests need real files, so their fixture
// builds a small directory tree and registers a table of package names and directories with the
// thread data before each test. Resolving then goes through that table for vexil URIs, or through
// an optional resources directory for file URIs and plain paths.
TEST_F(UtilTest, ResourceLocation) {
  // A drive path loses the slash before its letter, and escapes are decoded, so "%20" becomes a
  // space. The scheme must be lower case. "%2" lacks a digit, "%zz" is not hexadecimal, and a
  // decoded "%00" would end the path early, so these give null.
  const struct {
    const char* uri;
    const char* path;  // null: unresolvable
  } cases[] = {
      {"file:///D:/work/res", "D:/work/res"},
      {"file:///home/u/res", "/home/u/res"},
      {"file:/tmp/r", "/tmp/r"},
      {"file://///srv/r", "/srv/r"},
      {"file:///my%20dir/res%2Fx", "/my dir/res/x"},
      {"FILE:/tmp/r", nullptr},
      {"http://host/r", nullptr},
      {"file:", nullptr},
      {"file:///bad%2", nullptr},
      {"file:///bad%zz", nullptr},
      {"file:///cut%00here", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const char* path = Korrin_parseFmuResourcePath(c.uri);
    if (c.path == nullptr) {
      EXPECT_EQ(path, nullptr) << c.uri;
    } else {
      ASSERT_NE(path, nullptr) << c.uri;
      EXPECT_STREQ(path, c.path);
    }
  }
  const char* plain = "file:///home/u/res";
  EXPECT_EQ(Korrin_parseFmuResourcePath(plain), plain + 7);  // no copy without escapes
}

// The locations importers on Windows pass, read for Windows paths: each gives a path the system
// opens (drive paths with either separator, network paths as "//server/share").
TEST_F(UtilTest, ResourceLocationOnWindows) {
  const struct {
    const char* uri;
    const char* path;  // null: unresolvable
  } cases[] = {
      {"file:///C:/Users/u/res", "C:/Users/u/res"},
      {"file:/C:/Users/u/res", "C:/Users/u/res"},
      {"file://C:/Users/u/res", "C:/Users/u/res"},
      {"file://localhost/C:/Users/u/res", "C:/Users/u/res"},
      {"file:///C:\\Users\\u\\res", "C:\\Users\\u\\res"},
      {"file://C:\\Users\\u\\res", "C:\\Users\\u\\res"},
      {"file:///c:/my%20dir/M%C3%BCller/res", "c:/my dir/M\xC3\xBCller/res"},
      {"file:///C%3A/Users/u/res", "C:/Users/u/res"},
      {"file:///C:/res%5Csub", "C:/res\\sub"},
      {"file:///D:", "D:"},
      {"file://server/share/res", "//server/share/res"},
      {"file:////server/share/res", "//server/share/res"},
      {"file://///server/share/res", "//server/share/res"},
      {"file:///tmp/r", "/tmp/r"},
      {"FILE:///C:/res", nullptr},
      {"file:", nullptr},
      {"file:///", nullptr},
      {"file:///C:/bad%2", nullptr},
      {"file:///C:/cut%00here", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Passing the style explicitly lets the Windows rules be tested on a Linux system.
    const char* path = parseResourceLocation(c.uri, PathStyle::Windows);
    if (c.path == nullptr) {
      EXPECT_EQ(path, nullptr) << c.uri;
    } else {
      ASSERT_NE(path, nullptr) << c.uri;
      EXPECT_STREQ(path, c.path) << c.uri;
    }
  }
  // The same texts read for Linux paths keep their meaning there.
  EXPECT_STREQ(parseResourceLocation("file://server/share/res", PathStyle::Posix), "/server/share/res");
  EXPECT_STREQ(parseResourceLocation("file:///C:/Users/u/res", PathStyle::Posix), "C:/Users/u/res");
}

TEST_F(UtilTest, IntegerPower) {
  // Covers zero, negative and odd exponents; 0^0 counts as 1. INT64_MIN has no positive
  // counterpart in int64_t, so this exponent cannot simply be negated, and the result underflows
  // to 0.
  const struct {
    double x;
    int64_t n;
    double result;
  } cases[] = {{2.0, -2, 0.25}, {0.0, 0, 1.0}, {3.0, 5, 243.0}, {-2.0, 3, -8.0}, {0.5, 10, 1.0 / 1024},
               {1.5, 1, 1.5},   {2.0, 62, 4611686018427387904.0}, {2.0, INT64_MIN, 0.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(real_int_pow(&threadData_, c.x, c.n), c.result) << c.x << "^" << c.n;
  // A NaN base passes through as NaN even with a negative exponent; only a zero base raises.
  EXPECT_TRUE(std::isnan(real_int_pow(&threadData_, NAN, -3)));
  EXPECT_TRUE(raises([&] { real_int_pow(&threadData_, 0.0, -1); }));
  EXPECT_EQ(lastAssert(), "Model error. 0^(-1) is not defined");
}

class ResourceUriTest : public UtilTest {
 protected:
  void SetUp() override {
    UtilTest::SetUp();
    char tmpl[] = "/tmp/zarnivo-uri-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // Resolved paths come back in canonical form, so the root is made canonical too. Otherwise a
    // symbolic link in the temporary path would break the comparisons.
    root_ = fs::canonical(tmpl).string();
    fs::create_directories(root_ + "/pkg/Sub");
    fs::create_directories(root_ + "/res");
    std::ofstream(root_ + "/pkg/file.txt") << "x";
    std::ofstream(root_ + "/pkg/Sub/data.txt") << "x";
    std::ofstream(root_ + "/res/inside.txt") << "x";
    // Lies beside pkg and res, so it exists but belongs to neither. The tests for leaving a
    // directory rely on it.
    std::ofstream(root_ + "/outside.txt") << "x";
    // (name, directory) pairs sorted by name.
    table_.slots[0] = mrv_mk_scon("Empty");
    // A package that is listed but has no directory; looking it up must fail like an unknown name.
    table_.slots[1] = mrv_emptystring;
    table_.slots[2] = mrv_mk_scon("Pkg");
    table_.slots[3] = mrv_mk_scon((root_ + "/pkg").c_str());
    table_.slots[4] = mrv_mk_scon("Zed");
    table_.slots[5] = mrv_mk_scon("/nonexistent/zed");
    Korrin_updateUriMapping(&threadData_, table_.handle());
  }
  void TearDown() override {
    fs::remove_all(root_);
    UtilTest::TearDown();
  }
  std::string resolve(const std::string& uri, const char* resourcesDir = nullptr) {
    // Boxes the URI for the call and copies the result into a std::string, so the tests compare
    // text and not handles.
    return mrv_string_data(Korrin_uriToFilename_impl(&threadData_, mrv_mk_scon(uri.c_str()), resourcesDir));
  }
  std::string root_;
  // Six slots make three pairs. As a member, the table lives as long as the mapping registered
  // from it is in use.
  BoxedArray<6> table_{};
};

TEST_F(ResourceUriTest, VexilUris) {
  EXPECT_EQ(threadData_.resourceMapping, table_.handle());
  EXPECT_EQ(resolve("vexil://Pkg/file.txt"), root_ + "/pkg/file.txt");
  // The scheme ignores case here, and each dotted part after the package name descends one
  // directory when it exists: Pkg.Sub leads to pkg/Sub.
  EXPECT_EQ(resolve("VeXiL://Pkg.Sub/data.txt"), root_ + "/pkg/Sub/data.txt");
  EXPECT_EQ(resolve("vexil://Pkg.Sub"), root_ + "/pkg/Sub");
  // A trailing slash is kept in the result.
  EXPECT_EQ(resolve("vexil://Pkg.Sub/"), root_ + "/pkg/Sub/");
  // A class path below the last directory is ignored; the file is looked up where the descent stopped.
  EXPECT_EQ(resolve("vexil://Pkg.Sub.Model/data.txt"), root_ + "/pkg/Sub/data.txt");
  EXPECT_EQ(resolve("vexil://Zed/x"), "/nonexistent/zed/x");  // missing absolute path: unchanged
  EXPECT_TRUE(warnings().empty());
}

TEST_F(ResourceUriTest, VexilErrors) {
  // The rows cover a missing class name, an unknown or empty package, a double dot, paths that
  // climb out of the package, and a foreign scheme. "Pkg/../outside.txt" names a file that exists,
  // so the refusal comes from its place and not from a failed lookup.
  const struct {
    const char* uri;
    std::string message;
  } cases[] = {
      {"vexil://.x", "Malformed URI (couldn't get a class name): vexil://.x"},
      {"vexil:///x", "Malformed URI (couldn't get a class name): vexil:///x"},
      {"vexil://Nope/x", "Failed to lookup URI (is the package loaded?) vexil://Nope/x"},
      {"vexil://Empty/x", "Failed to lookup URI (is the package loaded?) vexil://Empty/x"},
      {"vexil://Pkg..Sub/x", "Malformed URI (double dot in class name): vexil://Pkg..Sub/x"},
      {"vexil://Pkg/../outside.txt", "Failed to resolve URI; path leaves the package directory: vexil://Pkg/../outside.txt"},
      {"vexil://Pkg/Sub/../../x", "Failed to resolve URI; path leaves the package directory: vexil://Pkg/Sub/../../x"},
      {"ftp://host/x", "Unknown URI schema: ftp://host/x"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(raises([&] { resolve(c.uri); })) << c.uri;
    EXPECT_EQ(lastAssert(), c.message);
  }
  EXPECT_EQ(resolve("vexil://Pkg/Sub/../file.txt"), root_ + "/pkg/file.txt");  // stays inside: fine

  // Without a registered table a vexil URI cannot be resolved, and the failed condition itself is
  // the message.
  threadData_.resourceMapping = nullptr;
  EXPECT_TRUE(raises([&] { resolve("vexil://Pkg/file.txt"); }));
  EXPECT_EQ(lastAssert(), "0!=nameDirArray");
}

TEST_F(ResourceUriTest, FileUrisAndPlainPaths) {
  EXPECT_EQ(resolve("file://" + root_ + "/pkg/./file.txt"), root_ + "/pkg/file.txt");
  // A missing absolute path is returned without an error. Unlike in the resource location parser,
  // the scheme may be upper case.
  EXPECT_EQ(resolve("FILE://" + root_ + "/missing"), root_ + "/missing");
  const std::string res = root_ + "/res";
  // Relative paths are looked up below the resources directory.
  EXPECT_EQ(resolve("file://inside.txt", res.c_str()), res + "/inside.txt");
  EXPECT_EQ(resolve("inside.txt", res.c_str()), res + "/inside.txt");
  // An existing path outside it is used, with a warning.
  EXPECT_EQ(resolve(root_ + "/outside.txt", res.c_str()), root_ + "/outside.txt");
  // Exactly one warning shows that the lookups inside the resources directory above raised none.
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0], "Returning path (" + root_ +
                               "/outside.txt) not in the resources directory. The FMU might not work as expected if "
                               "you send it to a different system");
  // A missing relative path without resources directory becomes absolute against the working directory.
  const std::string cwd = fs::current_path().string();
  // The extra check avoids a double slash when the tests run from the root directory.
  EXPECT_EQ(resolve("no-such-file.txt"), cwd + (cwd == "/" ? "" : "/") + "no-such-file.txt");

  // A canonical existing path comes back as the given handle itself.
  krc_string given = mrv_mk_scon((root_ + "/outside.txt").c_str());
  // Compares handles, so it fails if an equal but new string is made.
  EXPECT_EQ(Korrin_uriToFilename_impl(&threadData_, given, nullptr), given);

  // 300 characters plus the file's path exceed the limit, so the lookup below the resources
  // directory is given up with a warning and the path itself is used.
  const std::string longDir(300, 'r');
  EXPECT_EQ(resolve(root_ + "/outside.txt", longDir.c_str()), root_ + "/outside.txt");
  EXPECT_EQ(warnings().back(), "Path longer than PATH_MAX: " + longDir + "/" + root_ + "/outside.txt");
}

TEST_F(ResourceUriTest, LoadResourceUsesTheModelsResourcesDirectory) {
  ModelData modelData;
  RuntimeData runtimeData;
  runtimeData.modelData = &modelData;
  const std::string res = root_ + "/res";
  // The model data holds only a pointer, so res has to outlive the calls below.
  modelData.resourcesDir = const_cast<char*>(res.c_str());
  threadData_.runtimeData = &runtimeData;
  // The resources directory is not passed in: it is reached from the thread data through the
  // runtime data to the model data.
  EXPECT_STREQ(mrv_string_data(Korrin_fmuLoadResource(&threadData_, mrv_mk_scon("inside.txt"))),
               (res + "/inside.txt").c_str());
  EXPECT_STREQ(Korrin_uriToFilename_utf8(&threadData_, "file://inside.txt"), (res + "/inside.txt").c_str());
  // The runtime data is a local variable, while the thread data lasts into TearDown, so the
  // pointer is cleared before it dangles.
  threadData_.runtimeData = nullptr;
}

}  // namespace
