#pragma once
// Whole files read and replaced safely.

#include <filesystem>
#include <string>
#include <string_view>

namespace hl_core {

/// The status of what `path` names, following links; not_found when nothing is there. A file
/// being replaced by another process is waited for. Other errors throw filesystem_error.
std::filesystem::file_status file_status(const std::filesystem::path& path);

/// The file's bytes. Throws std::filesystem::filesystem_error when it cannot be opened.
std::string read_file(const std::filesystem::path& path);

/// Replaces the file with `text`: written beside it and renamed over it, so a reader sees the
/// old file or the new one, never half of one. A symbolic link is written through (the link
/// stays). The new file is the user's alone (0600 on POSIX). Throws
/// std::filesystem::filesystem_error; nothing is left behind then.
void write_file(const std::filesystem::path& link_or_path, std::string_view text);

}  // namespace hl_core
