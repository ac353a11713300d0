// The queue file, its -wal and -shm, the stretch note and the lock are the user's alone whatever
// the umask; looser ones from an older version are narrowed at the next start; a queue file made
// read-only stops the start with one line that names it, and works again once mended.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "hl_client/persist_queue.hpp"
#include "hl_client/request_queue.hpp"
#include "hl_client/single_instance.hpp"
#include "hl_client/stretch_note.hpp"
#include "testsupport/file_modes_posix.hpp"
#include "testsupport/temp_home.hpp"

namespace hl_client {
namespace {

namespace fs = std::filesystem;

using hl_testsupport::mode_of;

fs::path beside(const fs::path& file, const char* suffix) {
  fs::path path = file;
  path += suffix;
  return path;
}

StoredRecord record(int n) { return {"buckets/b/heartbeat?pulsetime=5.1", std::to_string(n)}; }

class ClientFileModes : public ::testing::Test {
 protected:
  void SetUp() override { hl_testsupport::point_home_at(home_.path()); }
  void TearDown() override { hl_testsupport::point_home_at(hl_testsupport::temp_home()); }
  const fs::path& home() const { return home_.path(); }

 private:
  hl_testsupport::ScopedUmask umask_;
  hl_testsupport::TempDir home_;
};

TEST_F(ClientFileModes, QueueNoteAndLockAreTheUsersAlone) {
  const fs::path file = RequestQueue::queue_path("hl-modes", true);
  PersistQueue queue(file, "server");
  queue.put(record(1));
  StretchNote note(beside(file, "-stretch-1"));
  note.write({});
  SingleInstance lock("hl-modes-lock");

  const struct {
    fs::path path;
    const char* mode;
  } rows[] = {
      {home() / ".local/share/hourloom", "0700"},
      {home() / ".local/share/hourloom/hl-client", "0700"},
      {file.parent_path(), "0700"},
      {file, "0600"},
      {beside(file, "-wal"), "0600"},  // there while the queue is open
      {beside(file, "-shm"), "0600"},
      {beside(file, "-stretch-1"), "0600"},
      {home() / ".cache/hourloom/client_locks", "0700"},
      {lock.lockfile(), "0600"},
  };
  for (const auto& row : rows) EXPECT_EQ(mode_of(row.path), row.mode) << row.path;
}

TEST_F(ClientFileModes, LooserFilesAreNarrowedAtTheNextStart) {
  const fs::path file = RequestQueue::queue_path("hl-modes", true);
  {
    PersistQueue queue(file, "server");
    queue.put(record(1));
  }
  { StretchNote(beside(file, "-stretch-1")).write({}); }
  { SingleInstance lock("hl-modes-lock"); }
  const fs::path lock_file = home() / ".cache/hourloom/client_locks/hl-modes-lock";
  // As an older version left them, with a -shm of a run that was killed.
  std::ofstream(beside(file, "-shm")).put('\0');
  for (const fs::path& path : {file, beside(file, "-shm"), beside(file, "-stretch-1"), lock_file}) {
    fs::permissions(path, fs::perms(0644));
  }
  fs::permissions(file.parent_path(), fs::perms(0755));

  RequestQueue::queue_path("hl-modes", true);
  PersistQueue queue(file, "server");
  EXPECT_EQ(queue.size(), 1);
  StretchNote note(beside(file, "-stretch-1"));
  note.write({});
  SingleInstance lock("hl-modes-lock");
  for (const fs::path& path :
       {file.parent_path(), file, beside(file, "-shm"), beside(file, "-stretch-1"), lock_file}) {
    EXPECT_EQ(mode_of(path), fs::is_directory(path) ? "0700" : "0600") << path;
  }
}

TEST_F(ClientFileModes, ReadOnlyQueueFileIsNamedAndWorksOnceMended) {
  const fs::path file = RequestQueue::queue_path("hl-modes", true);
  {
    PersistQueue queue(file, "server");
    queue.put(record(1));
  }
  // A -shm that a failed start left as unwritable as the file.
  std::ofstream(beside(file, "-shm")).put('\0');
  fs::permissions(file, fs::perms(0444));
  fs::permissions(beside(file, "-shm"), fs::perms(0444));
  std::string message;
  try {
    PersistQueue queue(file, "server");
    ADD_FAILURE() << "opened a read-only queue file";
  } catch (const QueueStoreError& error) {
    message = error.what();
  }
  EXPECT_EQ(message, "The queue file '" + file.string() +
                         "' is read-only (the file 0400, its -shm 0444): run chmod 600 '" +
                         file.string() + "' '" + file.string() + "-shm'");

  // The user mends only what the message names first.
  fs::permissions(file, fs::perms(0644));
  PersistQueue queue(file, "server");
  EXPECT_EQ(queue.size(), 1);
  queue.put(record(2));
  EXPECT_EQ(queue.size(), 2);
  EXPECT_EQ(mode_of(file), "0600");
  EXPECT_EQ(mode_of(beside(file, "-shm")), "0600");
}

TEST_F(ClientFileModes, ReadOnlyFolderIsNamedWithItsCommand) {
  const fs::path dir = home() / "queue-folder";
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms(0555));
  const fs::path file = dir / "q.sqlite";
  try {
    PersistQueue queue(file, "server");
    ADD_FAILURE() << "opened a queue file in a read-only folder";
  } catch (const QueueStoreError& error) {
    EXPECT_EQ(std::string(error.what()), "The queue file '" + file.string() +
                                             "' is read-only (its folder 0555): run chmod 700 '" +
                                             dir.string() + "'");
  }
  fs::permissions(dir, fs::perms(0700));
}

}  // namespace
}  // namespace hl_client
