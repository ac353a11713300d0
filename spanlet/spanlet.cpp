#include "spanlet/spanlet.hpp"

#include <algorithm>
#include <stdexcept>

namespace spanlet {
namespace {

std::string text(Instant instant) {
  return hl_core::format_fields(hl_core::LocalTime{instant.time_since_epoch()}) + "+00:00";
}

}  // namespace

bool Spanlet::overlaps(const Spanlet& other) const {
  return (start_ <= other.start_ && other.start_ < end_) ||
         (start_ < other.end_ && other.end_ <= end_) || other.contains(*this);
}

bool Spanlet::contains(const Spanlet& other) const {
  return start_ <= other.start_ && other.end_ <= end_;
}

bool Spanlet::contains(Instant instant) const { return start_ <= instant && instant <= end_; }

std::optional<Spanlet> Spanlet::intersection(const Spanlet& other) const {
  if (contains(other)) return other;
  if (start_ <= other.start_ && other.start_ < end_) return Spanlet(other.start_, end_);
  if (start_ < other.end_ && other.end_ <= end_) return Spanlet(start_, other.end_);
  if (other.contains(*this)) return *this;
  return std::nullopt;
}

bool Spanlet::adjacent(const Spanlet& other) const {
  return start_ == other.end_ || end_ == other.start_;
}

std::optional<Spanlet> Spanlet::gap(const Spanlet& other) const {
  if (end_ < other.start_) return Spanlet(end_, other.start_);
  if (other.end_ < start_) return Spanlet(other.end_, start_);
  return std::nullopt;
}

Spanlet Spanlet::union_(const Spanlet& other) const {
  if (gap(other)) {
    throw std::invalid_argument("Spanlets must not have a gap if they are to be unioned");
  }
  return Spanlet(std::min(start_, other.start_), std::max(end_, other.end_));
}

std::string Spanlet::to_string() const {
  return "<Spanlet(start=" + text(start_) + ", end=" + text(end_) + ")>";
}

}  // namespace spanlet
