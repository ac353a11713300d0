#pragma once
// A time interval: closed at both ends for containment, half-open for overlap.

#include <optional>
#include <string>

#include "hl_core/timestamp.hpp"

namespace spanlet {

using hl_core::Duration;
using hl_core::Instant;

/// An interval from `start` to `end`. Nothing is validated: an interval whose end lies before
/// its start has a negative duration and the operations compare it as it is.
class Spanlet {
 public:
  Spanlet(Instant start, Instant end) : start_(start), end_(end) {}

  Instant start() const { return start_; }
  Instant end() const { return end_; }
  /// end - start; negative when reversed.
  Duration duration() const { return end_ - start_; }

  /// True when the open interiors meet (for positive lengths); a zero-length interval overlaps
  /// every interval whose closed range holds it.
  bool overlaps(const Spanlet& other) const;
  bool intersects(const Spanlet& other) const { return overlaps(other); }
  /// Inclusive at both ends.
  bool contains(const Spanlet& other) const;
  bool contains(Instant instant) const;

  /// The overlapping part, or absent. A zero-length interval on this one's end gives itself.
  std::optional<Spanlet> intersection(const Spanlet& other) const;
  /// True when one ends exactly where the other starts.
  bool adjacent(const Spanlet& other) const;
  /// The interval strictly between the two, or absent when they touch or overlap.
  std::optional<Spanlet> gap(const Spanlet& other) const;
  /// The hull of two intervals without a gap between them. Throws std::invalid_argument
  /// "Spanlets must not have a gap if they are to be unioned" otherwise.
  Spanlet union_(const Spanlet& other) const;

  /// "<Spanlet(start=2018-01-01 00:00:00+00:00, end=...)>".
  std::string to_string() const;

  friend bool operator==(const Spanlet& a, const Spanlet& b) {
    return a.start_ == b.start_ && a.end_ == b.end_;
  }
  /// Orders by start alone.
  friend bool operator<(const Spanlet& a, const Spanlet& b) { return a.start_ < b.start_; }

 private:
  Instant start_;
  Instant end_;
};

}  // namespace spanlet
