#pragma once
// JSON schema documents shipped with the core library.

#include <filesystem>
#include <string>
#include <vector>

#include "hl_core/json.hpp"

namespace hl_core {

/// The schema "{name}.json" from the first of schema_dirs() that has it, parsed. A missing
/// file raises std::filesystem::filesystem_error, invalid JSON the parser's error.
Json get_json_schema(const std::string& name);
/// The same, as seen by a program at `program`.
Json get_json_schema(const std::string& name, const std::filesystem::path& program);

/// Where schemas are looked for, in order: "share/hourloom/hl_core/schemas" of the prefix the
/// running program is installed in (the directory above its "bin"), then the source tree's
/// "hl_core/schemas" of the build.
std::vector<std::filesystem::path> schema_dirs(const std::filesystem::path& program);

}  // namespace hl_core
