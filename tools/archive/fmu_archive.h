// An FMU archive unpacked into a private temporary directory that is removed again when the
// object goes away.
#pragma once

#include <filesystem>
#include <string>

#include "archive/model_description.h"

namespace zarnivo::sim {

class UnpackedFmu {
 public:
  // Unpacks the archive; throws FmuError when it cannot be read or holds an entry whose name
  // would leave the directory.
  static UnpackedFmu unpack(const std::string& archivePath);

  UnpackedFmu(UnpackedFmu&& other) noexcept;
  UnpackedFmu& operator=(UnpackedFmu&&) = delete;
  UnpackedFmu(const UnpackedFmu&) = delete;
  UnpackedFmu& operator=(const UnpackedFmu&) = delete;
  ~UnpackedFmu();

  const std::filesystem::path& directory() const { return directory_; }
  std::filesystem::path modelDescriptionPath() const { return directory_ / "modelDescription.xml"; }
  // The Linux x86-64 binary: binaries/linux64/<modelIdentifier>.so (FMI 2.0) or
  // binaries/x86_64-linux/<modelIdentifier>.so (FMI 3.0); throws FmuError when the archive has none.
  std::filesystem::path binaryPath(const std::string& modelIdentifier, FmiVersion version = FmiVersion::Fmi2) const;
  // file:// URI of the resources directory (which need not exist), as FMI 2.0 passes it.
  std::string resourceUri() const;
  // Path of the resources directory with a trailing '/', as FMI 3.0 passes it; empty when the
  // archive has no such directory.
  std::string resourcePath() const;

 private:
  explicit UnpackedFmu(std::filesystem::path directory) : directory_(std::move(directory)) {}
  std::filesystem::path directory_;
};

// A private temporary directory, removed with its contents on destruction.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const std::string& prefix);
  TemporaryDirectory(TemporaryDirectory&& other) noexcept;
  TemporaryDirectory& operator=(TemporaryDirectory&&) = delete;
  ~TemporaryDirectory();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path release();

 private:
  std::filesystem::path path_;
};

}  // namespace zarnivo::sim
