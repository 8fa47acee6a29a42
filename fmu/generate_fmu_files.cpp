// Build-time generator: writes modelDescription.xml and the model info file of Zarnivo.fmu from
// the model's tables.
//
//   zarnivo_fmu_gen <modelDescription.xml> <Zarnivo_info.json>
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
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <modelDescription.xml> <Zarnivo_info.json>\n", argv[0]);
    return 2;
  }
  try {
    writeFile(argv[1], fmu::modelDescriptionXml());
    writeFile(argv[2], fmu::infoFileJson());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
