/*
 * Unpacks an archive, reads its model description and loads binaries on demand, keeping each
 * loaded unit in a map that a mutex guards.
 */
#include "experiment/opened_fmu.h"

#include <filesystem>

namespace zarnivo::sim {

OpenedFmu::OpenedFmu(std::string path, UnpackedFmu archive, ModelDescription md)
    : path_(std::move(path)), archive_(std::move(archive)), md_(std::move(md)) {}

std::shared_ptr<const OpenedFmu> OpenedFmu::open(const std::string& archivePath) {
  UnpackedFmu archive = UnpackedFmu::unpack(archivePath);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(archive.modelDescriptionPath(), ec))
    throw FmuError("the archive '" + archivePath + "' has no modelDescription.xml");
  ModelDescription md = readModelDescription(archive.modelDescriptionPath().string());
  return std::shared_ptr<const OpenedFmu>(new OpenedFmu(archivePath, std::move(archive), std::move(md)));
}

const LoadedUnit& OpenedFmu::binary(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  // A new identifier first gets an empty entry. If loading throws, the entry stays empty and the
  // next call tries again; otherwise later calls return the same unit.
  std::unique_ptr<LoadedUnit>& unit = binaries_[identifier];
  if (!unit)
    unit = std::make_unique<LoadedUnit>(
        LoadedUnit::open(archive_.binaryPath(identifier, md_.version).string(), md_.version));
  return *unit;
}

}  // namespace zarnivo::sim
