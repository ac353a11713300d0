#pragma once
// Query programs for the server, built from a parameter record. Every space and line feed of
// the templates reaches the server.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hl_client/classes.hpp"
#include "hl_core/json.hpp"

namespace hl_client {

/// Browser name and the application names its windows carry, in the order sections are written.
const std::vector<std::pair<std::string, std::vector<std::string>>>& browser_appnames();

/// Rows kept in each summary list of the full desktop query.
inline constexpr int default_limit = 100;

/// The fields every query record has.
struct QueryParams {
  std::vector<std::string> bid_browsers;
  std::vector<CategoryRule> classes;
  std::vector<CategoryPath> filter_classes;
  bool filter_afk = true;
  bool include_audible = true;

  QueryParams() = default;
  QueryParams(std::vector<std::string> browsers, std::vector<CategoryRule> rules,
              std::vector<CategoryPath> filters, bool afk_filter, bool audible)
      : bid_browsers(std::move(browsers)),
        classes(std::move(rules)),
        filter_classes(std::move(filters)),
        filter_afk(afk_filter),
        include_audible(audible) {}
  virtual ~QueryParams() = default;
};

/// A desktop: the window watcher's and the AFK watcher's buckets.
struct DesktopQueryParams : QueryParams {
  DesktopQueryParams(std::string window, std::string afk, std::vector<std::string> browsers = {},
                     std::vector<CategoryRule> rules = {},
                     std::vector<CategoryPath> filters = {}, bool afk_filter = true,
                     bool audible = true);
  std::string bid_window;
  std::string bid_afk;
};

/// An Android device: its watcher's bucket.
struct AndroidQueryParams : QueryParams {
  explicit AndroidQueryParams(std::string android, std::vector<std::string> browsers = {},
                              std::vector<CategoryRule> rules = {},
                              std::vector<CategoryPath> filters = {}, bool afk_filter = true,
                              bool audible = true);
  std::string bid_android;
};

bool isDesktopParams(const QueryParams& params);
bool isAndroidParams(const QueryParams& params);

/// The record as a JSON object of its fields in constructor order (the record-aware writer).
hl_core::Json EnhancedJSONEncoder(const QueryParams& params);

/// The canonical events query. Fills an empty `classes` from get_classes() first, in the
/// record. Throws std::invalid_argument for a record that is neither desktop nor Android.
std::string canonicalEvents(QueryParams& params);
/// The time per category of the canonical events: "duration", their sum in seconds, and
/// "cat_events", the events merged by "$category", longest first. Only these sums come back:
/// the events themselves are megabytes on a busy day that a reader of the sums would drop.
/// Fills an empty `classes` as canonicalEvents does.
std::string categoryTimeQuery(QueryParams& params);
/// The statements that gather active browser events.
std::string browserEvents(const DesktopQueryParams& params);
/// (browser, bucket) for each browser with a bucket whose id contains its name, table order.
std::vector<std::pair<std::string, std::string>> browsersWithBuckets(
    const std::vector<std::string>& browserbuckets);
std::optional<std::string> _browser_in_buckets(const std::string& browser,
                                               const std::vector<std::string>& browserbuckets);
/// The full desktop summary. Escapes the record's bucket ids in place first.
std::string fullDesktopQuery(DesktopQueryParams& params);

/// A backslash before every double quote.
std::string escape_doublequote(const std::string& text);
/// Cut at ";", empty pieces dropped, ";" appended to each.
std::vector<std::string> querystr_to_array(const std::string& querystr);
/// Lines trimmed, empty ones dropped, joined with LF.
std::string pretty_query(const std::string& query);

/// Writes JSON as query texts hold it (", ", ": ", ASCII escapes, "/" unescaped).
std::string query_json(const hl_core::Json& value);
/// Category rules as a JSON array of [path, rule] pairs.
hl_core::Json rules_json(const std::vector<CategoryRule>& rules);

}  // namespace hl_client
