// An FMU archive opened for simulation: unpacked into a private directory (removed with the
// object), its modelDescription.xml read, and the binary of each interface loaded once, when it
// is first asked for. One object serves every run on it: zarnivo-sim's run, all cases of a sweep,
// and every call of the Python package on the same archive.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "archive/fmu_archive.h"
#include "archive/model_description.h"
#include "driver/fmu_library.h"

namespace zarnivo::sim {

class OpenedFmu {
 public:
  // Throws FmuError naming what is wrong with the archive.
  static std::shared_ptr<const OpenedFmu> open(const std::string& archivePath);

  const std::string& path() const { return path_; }
  const UnpackedFmu& archive() const { return archive_; }
  const ModelDescription& modelDescription() const { return md_; }
  // binaries/linux64/<identifier>.so (FMI 2.0) or binaries/x86_64-linux/<identifier>.so (FMI 3.0),
  // loaded as the unit's version on first use (safe from several threads); throws FmuError when
  // the archive has no such binary, LoadError when it does not load.
  const LoadedUnit& binary(const std::string& identifier) const;

 private:
  OpenedFmu(std::string path, UnpackedFmu archive, ModelDescription md);
  std::string path_;
  UnpackedFmu archive_;
  ModelDescription md_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::unique_ptr<LoadedUnit>> binaries_;
};

}  // namespace zarnivo::sim
