#pragma once
// What the user keeps to themself: titles, or whole applications, sent as "excluded".

#include <string>
#include <vector>

#include "hl_transform/classify.hpp"

namespace hl_watcher_window {

/// A window as it is sent: the event's data.
struct Shown {
  std::string app;
  std::string title;

  bool operator==(const Shown&) const = default;
};

class Privacy {
 public:
  /// Nothing excluded.
  Privacy() = default;
  /// Patterns searched anywhere in the text, case-sensitive unless a pattern says (?i). Throws
  /// hl_transform::RegexError for one that does not compile.
  Privacy(bool exclude_title, const std::vector<std::string>& titles,
          const std::vector<std::string>& apps);

  /// An app matching an app pattern hides app and title; a title matching a title pattern, or
  /// every title with exclude_title, hides the title.
  Shown apply(const std::string& app, const std::string& title) const;

 private:
  bool exclude_title_ = false;
  std::vector<hl_transform::Rule> titles_;
  std::vector<hl_transform::Rule> apps_;
};

}  // namespace hl_watcher_window
