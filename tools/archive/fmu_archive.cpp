/*
 * Unpacks a zip archive with libzip into a freshly made directory and tells where the binary and
 * the resources lie in it. While unpack copies entry after entry, a TemporaryDirectory holds the
 * directory, so an exception part way removes what was written. On success release hands the path
 * to the UnpackedFmu, whose destructor deletes the tree. One object owns the directory at a time,
 * and an empty path marks an object that owns nothing. Paths handed out lead nowhere once the
 * owner is destroyed.
 */
#include "archive/fmu_archive.h"

#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace zarnivo::sim {

namespace fs = std::filesystem;

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X in place, so it needs a writable, NUL-terminated copy of the
  // pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
    throw FmuError("cannot create a temporary directory in " + base.string() + ": " + std::strerror(errno));
  path_ = buffer.data();
}

TemporaryDirectory::TemporaryDirectory(TemporaryDirectory&& other) noexcept : path_(other.release()) {}

fs::path TemporaryDirectory::release() {
  fs::path p = std::move(path_);
  // A moved-from path has an unspecified value; clearing it tells the destructor that nothing is
  // owned any more.
  path_.clear();
  return p;
}

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  // The error_code overload keeps a failed removal from throwing out of the destructor; what could
  // not be deleted stays behind.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

struct ArchiveCloser {
  // zip_discard closes without writing anything back, which fits an archive opened read-only.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// An entry name is safe when it is relative and no component climbs out of the directory.
bool safeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  // Whole components are compared: "a/../b" fails at its second one, while "a..b" passes. With
  // start <= size, a trailing slash yields one last empty component, which passes.
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string zipErrorText(int code) {
  // A failed zip_open leaves no handle to ask, so the text is made from its error code.
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

UnpackedFmu UnpackedFmu::unpack(const std::string& archivePath) {
  std::error_code ec;
  if (!fs::is_regular_file(archivePath, ec))
    throw FmuError("cannot open archive '" + archivePath + "': " +
                   (fs::exists(archivePath, ec) ? "not a regular file" : "no such file"));
  int code = 0;
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &code));
  if (!archive) throw FmuError("cannot open archive '" + archivePath + "': " + zipErrorText(code));

  TemporaryDirectory temporary("zarnivo-sim-");
  const fs::path root = temporary.path();
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* rawName = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (rawName == nullptr)
      throw FmuError("cannot read archive '" + archivePath + "': " + zip_strerror(archive.get()));
    std::string name = rawName;
    if (!safeEntryName(name))
      throw FmuError("archive '" + archivePath + "' holds an entry with an unsafe path: '" + name + "'");
    const fs::path target = root / name;
    // safeEntryName has refused empty names, so back() has a character to read.
    if (name.back() == '/') {
      fs::create_directories(target, ec);
      if (ec) throw FmuError("cannot unpack '" + name + "': " + ec.message());
      continue;
    }
    // An archive may list a file without an entry for its folder, so the parents are made here;
    // existing ones are no error.
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw FmuError("cannot unpack '" + name + "': " + ec.message());
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!entry)
      throw FmuError("cannot read '" + name + "' from archive '" + archivePath + "': " + zip_strerror(archive.get()));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw FmuError("cannot write " + target.string());
    for (;;) {
      zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0)
        throw FmuError("cannot read '" + name + "' from archive '" + archivePath + "': " +
                       zip_file_strerror(entry.get()));
      if (n == 0) break;
      out.write(buffer.data(), n);
    }
    // close flushes the last buffered bytes, and the stream remembers earlier write failures, so
    // the one check after it covers the whole file.
    out.close();
    if (!out) throw FmuError("cannot write " + target.string());
  }
  return UnpackedFmu(temporary.release());
}

UnpackedFmu::UnpackedFmu(UnpackedFmu&& other) noexcept : directory_(std::move(other.directory_)) {
  other.directory_.clear();
}

UnpackedFmu::~UnpackedFmu() {
  if (directory_.empty()) return;
  std::error_code ec;
  fs::remove_all(directory_, ec);
}

fs::path UnpackedFmu::binaryPath(const std::string& modelIdentifier, FmiVersion version) const {
  const std::string relative =
      std::string("binaries/") + (version == FmiVersion::Fmi2 ? "linux64" : "x86_64-linux") + "/" + modelIdentifier + ".so";
  fs::path binary = directory_ / relative;
  std::error_code ec;
  if (!fs::is_regular_file(binary, ec)) throw FmuError("the archive has no binary " + relative);
  return binary;
}

std::string UnpackedFmu::resourcePath() const {
  const fs::path resources = directory_ / "resources";
  std::error_code ec;
  if (!fs::is_directory(resources, ec)) return {};
  return resources.string() + "/";
}

std::string UnpackedFmu::resourceUri() const {
  // Percent-encode everything outside the characters a path may carry unencoded.
  std::string path = (directory_ / "resources").string();
  std::string uri = "file://";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("/-._~", c)) {
      uri += static_cast<char>(c);
    } else {
      // The high and low four bits each pick a digit: a blank (0x20) becomes "%20", and a UTF-8
      // "ü" (0xC3 0xBC) becomes "%C3%BC".
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

}  // namespace zarnivo::sim
