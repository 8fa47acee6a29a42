// Build-time generator: writes the modelDescription.xml of Zarnivo.fmu, the model info file, and
// the modelDescription.xml of Zarnivo-fmi3.fmu from the model's tables.
//
//   zarnivo_fmu_gen <modelDescription.xml> <Zarnivo_info.json> [<FMI 3.0 modelDescription.xml>]
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "fmu_files.h"

namespace {

// Writes next to the target and renames, so an interrupted build never leaves a partial file.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  const std::filesystem::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <modelDescription.xml> <Zarnivo_info.json> [<FMI 3.0 modelDescription.xml>]\n",
                 argv[0]);
    return 2;
  }
  try {
    writeFile(argv[1], fmu::modelDescriptionXml());
    writeFile(argv[2], fmu::infoFileJson());
    if (argc == 4) writeFile(argv[3], fmu::modelDescriptionXml3());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
