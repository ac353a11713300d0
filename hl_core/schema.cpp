/*
 * Looks a schema up by name in each candidate directory in turn, and parses the first regular file
 * that matches. The short overload supplies the running program's own path.
 */
#include "hl_core/schema.hpp"

#include <system_error>

#include "hl_core/files.hpp"
#include "hl_core/platform.hpp"

namespace hl_core {

std::vector<std::filesystem::path> schema_dirs(const std::filesystem::path& program) {
  std::vector<std::filesystem::path> dirs;
  // An unknown program path arrives here empty and leaves the build's source directory as the sole
  // candidate.
  if (!program.empty()) {
    // Two steps up turn "/opt/x/bin/tool" into "/opt/x".
    dirs.push_back(program.parent_path().parent_path() / "share" / "hourloom" / "hl_core" /
                   "schemas");
  }
  dirs.emplace_back(HL_CORE_SOURCE_SCHEMA_DIR);
  return dirs;
}

Json get_json_schema(const std::string& name) {
  return get_json_schema(name, platform::executable_path().value_or(std::filesystem::path()));
}

Json get_json_schema(const std::string& name, const std::filesystem::path& program) {
  for (const auto& dir : schema_dirs(program)) {
    const auto path = dir / (name + ".json");
    if (!std::filesystem::is_regular_file(path)) continue;
    return Json::parse(read_file(path));
  }
  throw std::filesystem::filesystem_error(
      "no schema file", std::filesystem::path(name + ".json"),
      std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace hl_core
