#include "hl_client/stretch_note.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/temp_home.hpp"

namespace hl_client {
namespace {

namespace fs = std::filesystem;

StretchNote::Content note(std::int64_t after, int seconds) {
  return {after,
          {{"buckets/a/heartbeat?pulsetime=5.1", "{\"duration\":" + std::to_string(seconds) + "}"},
           {"buckets/b/heartbeat?pulsetime=5.1", "{\"duration\":1}"}}};
}

void expect_note(const std::optional<StretchNote::Content>& read,
                 const StretchNote::Content& expected) {
  ASSERT_TRUE(read);
  EXPECT_EQ(read->after, expected.after);
  EXPECT_EQ(read->entries, expected.entries);
}

// Overwrites `size` bytes at `offset` with `byte`, as a torn or damaged write leaves them.
void damage(const fs::path& path, std::uint64_t offset, std::size_t size, char byte) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file << std::string(size, byte);
}

TEST(StretchNote, TheNewestWholeNoteIsReadAcrossWriters) {
  const fs::path path = hl_testsupport::temp_home() / "note-a";
  StretchNote writer(path);
  EXPECT_FALSE(writer.read());
  writer.prepare();
  EXPECT_FALSE(writer.read());
  for (int seconds = 60; seconds <= 300; seconds += 60) writer.write(note(7, seconds));
  expect_note(writer.read(), note(7, 300));
  // A writer of a later run numbers on, so its first note wins over the older slot, and
  // preparing the file again keeps what is there.
  StretchNote next_run(path);
  next_run.prepare();
  expect_note(next_run.read(), note(7, 300));
  next_run.write(note(9, 30));
  expect_note(StretchNote(path).read(), note(9, 30));
  next_run.write({10, {}});
  expect_note(StretchNote(path).read(), {10, {}});
}

// What is left of the newest note decides what is read: the slot before it when the newest
// slot is torn, nothing when neither is whole.
TEST(StretchNote, ADamagedSlotReadsAsTheOneBefore) {
  struct Case {
    const char* name;
    std::uint64_t offset;  // the newest note is in the slot at 0, the one before at kSlotSize
    std::size_t size;
    char byte;
    std::optional<int> read_seconds;
  };
  const std::uint64_t slot = StretchNote::kSlotSize;
  const Case cases[] = {
      {"body torn", 40, 20, 'x', 180},
      {"head torn", 0, 5, '\0', 180},
      {"newest slot zeroed", 0, 512, '\0', 180},
      {"both slots zeroed", 0, slot + 512, '\0', std::nullopt},
      {"the older slot torn", slot + 30, 10, 'x', 240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = hl_testsupport::temp_home() / (std::string("note-") + c.name);
    {
      StretchNote writer(path);
      for (int seconds = 60; seconds <= 240; seconds += 60) writer.write(note(3, seconds));
    }
    damage(path, c.offset, c.size, c.byte);
    const auto read = StretchNote(path).read();
    if (c.read_seconds) {
      expect_note(read, note(3, *c.read_seconds));
    } else {
      EXPECT_FALSE(read);
    }
  }
}

TEST(StretchNote, ANoteTooLargeIsRefusedAndTheOldOneStays) {
  const fs::path path = hl_testsupport::temp_home() / "note-large";
  StretchNote writer(path);
  writer.write(note(1, 60));
  StretchNote::Content large = note(2, 120);
  large.entries[0].data = std::string(StretchNote::kSlotSize, 'x');
  EXPECT_THROW(writer.write(large), std::length_error);
  expect_note(writer.read(), note(1, 60));
}

}  // namespace
}  // namespace hl_client
