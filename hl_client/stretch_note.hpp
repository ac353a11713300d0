#pragma once
// A few hundred bytes beside the queue file that keep the newest growth of unchanged stretches
// which could be neither sent nor cheaply committed (stretch_rule.hpp says when).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hl_client {

/// The note file. Each write replaces the whole note in place, in one of two slots taken in
/// turn, and is on disk when it returns: a write torn by a power cut leaves the other slot's
/// note whole. Where the system allows, the slot goes to the disk past the page cache, so a
/// note costs a sector or two, not a page and a file-system journal entry. Not thread-safe.
class StretchNote {
 public:
  struct Entry {
    std::string endpoint;  ///< the heartbeat's queue endpoint
    std::string data;      ///< the heartbeat as it would be queued
    bool operator==(const Entry&) const = default;
  };
  struct Content {
    /// The newest queue record id when the note was written: a record of the same bucket
    /// queued after it (id above this) supersedes the entry.
    std::int64_t after = 0;
    std::vector<Entry> entries;
  };

  explicit StretchNote(std::filesystem::path path);
  ~StretchNote();
  StretchNote(const StretchNote&) = delete;
  StretchNote& operator=(const StretchNote&) = delete;

  /// Makes the file when there is none, with room for both slots, so that no note pays for
  /// making it. Throws std::system_error.
  void prepare();
  /// Writes the note. Throws std::system_error (or std::length_error for a note too large).
  void write(const Content& content);
  /// The newest whole note in the file; absent when there is no file or no whole note.
  std::optional<Content> read() const;

  const std::filesystem::path& path() const { return path_; }

  /// Each slot's room, the note's header included.
  static constexpr std::size_t kSlotSize = 64 * 1024;

 private:
  // The open file, platform-specific (stretch_note_posix.cpp, stretch_note_windows.cpp).
  class File;
  /// Writes `size` bytes of `bytes` (aligned for direct writes, zero-padded up to a whole
  /// block) at `offset` and waits until they are on disk.
  static void write_at(File& file, const char* bytes, std::size_t size, std::uint64_t offset);
  static File* open_file(const std::filesystem::path& path);
  static void close_file(File* file);
  struct FileCloser {
    void operator()(File* file) const { close_file(file); }
  };

  std::filesystem::path path_;
  std::unique_ptr<File, FileCloser> file_;
  std::uint64_t count_ = 0;  ///< the newest note's number; the next goes to the other slot
};

}  // namespace hl_client
