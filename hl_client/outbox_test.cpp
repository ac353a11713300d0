// The outbox without a sender thread: the note's recovery and the memory behind a full file.
#include "hl_client/outbox.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>

#include "testsupport/log_capture.hpp"
#include "testsupport/temp_home.hpp"

namespace hl_client {
namespace {

namespace fs = std::filesystem;
using hl_core::Json;
using hl_testsupport::LogCapture;
using Strings = std::vector<std::string>;

const std::string kServer = "http://127.0.0.1:1";

std::string beat_of(const std::string& bucket) { return "buckets/" + bucket + "/heartbeat?p=1"; }
std::string insert_of(const std::string& bucket) { return "buckets/" + bucket + "/events"; }
Json value(const std::string& v) { return Json{{"v", v}}; }

// "{bucket}:{v}" per request the sender would get, "?" marking those it looks for first; each
// handed out and delivered.
Strings drain(Outbox& outbox) {
  Strings out;
  while (auto request = outbox.next()) {
    const std::string bucket = queued_bucket(request->endpoint).value_or("-");
    out.push_back(bucket + ":" + request->data["v"].get<std::string>() +
                  (request->maybe_sent ? "?" : ""));
    outbox.delivered();
  }
  return out;
}

// A run noted the stretches of buckets a and b after queuing one request, and ended without
// committing them; what else reached the file before the next open decides which entries are
// put in line there.
TEST(Outbox, ANoteLeftByARunIsTakenUpAtTheFirstOpenUnlessSuperseded) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> later;  // (owner, endpoint) put after
    Strings expected;
  } rows[] = {
      {"nothing after: both entries go in line, to be looked for", {}, {"a:1", "a:2?", "b:2?"}},
      {"a heartbeat of a after: a's entry is spent",
       {{kServer, beat_of("a")}},
       {"a:1", "a:3", "b:2?"}},
      {"an insert of a after counts as well", {{kServer, insert_of("a")}}, {"a:1", "a:3", "b:2?"}},
      {"another server's request of a does not",
       {{"http://127.0.0.1:2", beat_of("a")}},
       {"a:1", "a:2?", "b:2?"}},
      {"a bucket whose name starts alike does not",
       {{kServer, beat_of("ab")}},
       {"a:1", "ab:3", "a:2?", "b:2?"}},
  };
  int n = 0;
  for (const auto& row : rows) {
    const fs::path path = hl_testsupport::temp_home() / ("note-" + std::to_string(n++));
    {
      Outbox run(path, kServer);
      run.add(beat_of("a"), value("1"));
      ASSERT_TRUE(run.note_stretch(beat_of("a"), value("2")));
      ASSERT_TRUE(run.note_stretch(beat_of("b"), value("2")));
    }
    for (const auto& [owner, endpoint] : row.later) {
      PersistQueue(path, owner).put({endpoint, value("3").dump()});
    }
    LogCapture log;
    Outbox next(path, kServer);
    EXPECT_EQ(drain(next), row.expected) << row.name;
    EXPECT_EQ(log.count("[INFO ]: Queued the growth of a stretch that the last run noted and "
                        "did not commit: "),
              static_cast<int>(std::count_if(row.expected.begin(), row.expected.end(),
                                             [](const auto& r) { return r.back() == '?'; })))
        << row.name;
    const auto left = StretchNote(next.note_path()).read();
    ASSERT_TRUE(left) << row.name;
    EXPECT_TRUE(left->entries.empty()) << row.name;
  }
}

TEST(Outbox, TheNoteIsEmptiedOnceEveryBucketsEntryIsInTheFile) {
  const fs::path path = hl_testsupport::temp_home() / "note-spent";
  Outbox outbox(path, kServer);
  ASSERT_TRUE(outbox.note_stretch(beat_of("a"), value("1")));
  ASSERT_TRUE(outbox.note_stretch(beat_of("b"), value("1")));
  outbox.add(insert_of("a"), value("2"));
  EXPECT_EQ(StretchNote(outbox.note_path()).read()->entries.size(), 2u);
  outbox.add(beat_of("b"), value("2"));
  EXPECT_TRUE(StretchNote(outbox.note_path()).read()->entries.empty());
  EXPECT_THROW(outbox.note_stretch(insert_of("a"), value("3")), std::invalid_argument);
}

// A small file system that is filled up, as a full disk.
class OutboxFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "needs a small file system mounted, which Linux has";
#else
    if (getuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
#endif
    fs::create_directories(dir_);
    ASSERT_EQ(std::system(("mount -t tmpfs -o size=2m tmpfs '" + dir_.string() + "'").c_str()), 0);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) std::system(("umount -l '" + dir_.string() + "'").c_str());
  }
  void fill() {
    std::ofstream filler(dir_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  void make_room() { fs::remove(dir_ / "filler"); }

  fs::path dir_ =
      hl_testsupport::temp_home() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::path path_ = dir_ / "q.sqlite";
  bool mounted_ = false;
};

// What the file cannot take waits in memory behind it, in order; a head from memory that is
// given back keeps its place, and nothing reaches the file while one is out ahead of it.
TEST_F(OutboxFullDisk, HeldRequestsKeepTheirPlaceAndReachTheFileOnceItTakesWrites) {
  LogCapture log;
  Outbox outbox(path_, kServer);
  outbox.add(beat_of("f"), value("0"));
  outbox.add(beat_of("f"), value("1"));
  // Handing out the first marks both as maybe sent, so the second needs no write to leave.
  ASSERT_EQ(outbox.next()->data["v"], "0");
  outbox.delivered();
  fill();
  for (const char* v : {"2", "3"}) outbox.add(beat_of("f"), value(v));
  EXPECT_EQ(outbox.size(), 1);
  EXPECT_EQ(outbox.waiting(), 3);
  EXPECT_EQ(log.count("[WARNING]: Cannot write the queue file, holding requests in memory until "
                      "it can: "),
            1);
  // The file's go first, then memory's.
  ASSERT_EQ(outbox.next()->data["v"], "1");
  outbox.delivered();
  auto head = outbox.next();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->data["v"], "2");
  EXPECT_FALSE(outbox.offer(beat_of("f"), value("x")));
  make_room();
  outbox.add(beat_of("f"), value("4"));
  EXPECT_EQ(outbox.size(), 0) << "written ahead of the request out";
  EXPECT_EQ(outbox.waiting(), 3);
  outbox.give_back(head);
  EXPECT_FALSE(head);
  EXPECT_EQ(outbox.size(), 3);
  EXPECT_EQ(log.count("[INFO ]: The queue file can be written again"), 1);
  Strings sent;
  while (auto request = outbox.next()) {
    sent.push_back(request->data["v"]);
    outbox.delivered();
  }
  EXPECT_EQ(sent, (Strings{"2", "3", "4"}));
  EXPECT_TRUE(outbox.idle());
}

TEST_F(OutboxFullDisk, BeyondTheCapTheOldestGoAndWhatIsLeftAtTheEndIsCountedAsLost) {
  LogCapture log;
  Strings taken;
  {
    Outbox outbox(path_, kServer);
    outbox.add(beat_of("f"), value("in file"));
    fill();
    for (std::size_t k = 0; k < Outbox::kMaxHeld + 5; ++k) {
      outbox.add(beat_of("f"), value(std::to_string(k)));
    }
    EXPECT_EQ(outbox.waiting(), static_cast<std::int64_t>(Outbox::kMaxHeld) + 1);
    const auto held = outbox.take_held();
    ASSERT_EQ(held.size(), Outbox::kMaxHeld);
    EXPECT_EQ(held.front().data["v"], "5");
    outbox.hold(std::deque<QueuedRequest>(held.end() - 3, held.end()));
  }
  EXPECT_EQ(log.count("[ERROR]: More than 20000 requests held; dropping the oldest"), 1);
  EXPECT_EQ(log.count("[ERROR]: 3 requests held in memory could not be written to the queue file "
                      "and are lost"),
            1);
}

}  // namespace
}  // namespace hl_client
