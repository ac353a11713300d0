#pragma once
// When the growth of an unchanged stretch is sent, noted or committed: the one place of the
// rule, and of what a crash can take of such a stretch.

#include <map>
#include <string>

#include "hl_core/event.hpp"
#include "hl_core/json.hpp"
#include "hl_core/timestamp.hpp"

namespace hl_client {

/// Seconds by which an unchanged stretch grows past what was committed before it is offered
/// to the sender in memory.
inline constexpr double kStretchSendEvery = 60;
/// Seconds by which it grows between notes. Every note also rewrites the note file's times, a
/// metadata block: more often than this, notes alone would write more than 0.1 MB an hour.
inline constexpr double kStretchNoteEvery = 180;
/// Seconds by which it grows before it is committed to the queue file when the note fails.
inline constexpr double kStretchFileEvery = 300;

/// What the client does with a bucket's pending heartbeat after a call merged into it.
enum class StretchMove {
  kKeep,      ///< nothing: it stays pending
  kHandOver,  ///< offer it to the sender in memory; when refused, step again saying so
  kNote,      ///< write its growth to the stretch note, tell noted(), and step again
  kCommit,    ///< commit it to the queue file (and tell committed())
};

/// The rule for unchanged stretches, as a step with no I/O of its own.
///
/// A heartbeat that starts a state (the bucket's first in a run, or one whose data differs from
/// what was last committed for it: starts_state()) is committed at once, so that the server
/// hears of it while it answers; the pending heartbeat it closes goes in the same commit, and
/// it stays pending itself, to grow. So a change of state costs one commit. A stretch that goes
/// on unchanged (a pending heartbeat with the data last committed for its bucket, such as an
/// idle stretch or an AFK state) is not committed at every interval: once it has grown by the
/// commit interval, and by kStretchSendEvery, past what was committed, it is handed
/// to the sender in memory when nothing else waits and the server is there, without touching
/// the disk; when it cannot be (the server away), its growth goes to the queue's stretch note
/// every kStretchNoteEvery, a write of a sector rather than a commit, which the next run puts
/// in line (see outbox.hpp); and only should the note fail, to the queue file once it has grown
/// by kStretchFileEvery.
///
/// So a kill -9 can lose at most the last minute of an unchanged stretch while the server
/// answers, three while it is away (five should the note fail too), and never a change of data.
///
/// Holds, per bucket, what was last committed or handed over; used by the client's one
/// queuing thread.
class StretchRule {
 public:
  /// The move for `pending`, the bucket's heartbeat into which a call has just merged, under a
  /// commit interval of `interval` seconds. `refused`: the sender did not take it in memory in
  /// this call (or a note was just written), so only the note and the file are left.
  StretchMove step(const std::string& bucket, const hl_core::Event& pending, double interval,
                   bool refused = false) const {
    // Inline: most calls only merge, and end here.
    if (pending.duration() < hl_core::seconds_to_duration(interval)) return StretchMove::kKeep;
    return step_stretch(bucket, pending, interval, refused);
  }
  /// Whether `data` starts a state of the bucket: nothing was committed for it yet, or
  /// something else.
  bool starts_state(const std::string& bucket, const hl_core::Json& data) const;
  /// Whether `event` is exactly what was last committed for the bucket (nothing to commit).
  bool holds(const std::string& bucket, const hl_core::Event& event) const;
  /// `event` was committed to the queue file: the bucket's stretch starts over from it.
  void committed(const std::string& bucket, const hl_core::Event& event);
  /// The stretch was handed to the sender up to `end`.
  void handed_over(const std::string& bucket, hl_core::Instant end);
  /// A note of the stretch up to `end` was tried; `written` says whether the note took it.
  void noted(const std::string& bucket, hl_core::Instant end, bool written);

 private:
  StretchMove step_stretch(const std::string& bucket, const hl_core::Event& pending,
                           double interval, bool refused) const;

  // What was last committed (or handed to the sender) for a bucket.
  struct Committed {
    hl_core::Json data;
    hl_core::Instant start;  // of the event last committed
    hl_core::Instant end;    // committed or handed over up to here
    hl_core::Instant noted;  // in the stretch note up to here
    bool note_works = true;  // the last note was written
  };
  std::map<std::string, Committed> committed_;
};

}  // namespace hl_client
