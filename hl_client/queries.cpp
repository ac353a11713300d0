#include "hl_client/queries.hpp"

#include <stdexcept>

namespace hl_client {
namespace {

using hl_core::Json;

// These indents become part of the returned query text, so another width changes the result and
// not just the source layout.
const std::string kIndent12(12, ' ');
const std::string kIndent10(10, ' ');
const std::string kIndent8(8, ' ');
const std::string kIndent6(6, ' ');

// Starts from an array, so an empty list of paths is written as [] and not as null.
Json paths_json(const std::vector<CategoryPath>& paths) {
  Json array = Json::array();
  for (const auto& path : paths) array.push_back(path);
  return array;
}

// JSON doubles every backslash of a regular expression; the query wants them single, while
// JSON's own escapes (\", \n, \uXXXX) stay as written. Pairs are halved left to right.
std::string halve_backslash_pairs(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // Skipping the second backslash stops it from starting a new pair: four backslashes become
    // two, not one. The bounds check keeps a single backslash at the end of the text.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
  }
  return out;
}

// Empty parts still get their separators, so a, an empty part and b joined by newlines leave a
// blank line between a and b.
std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += separator;
    out += parts[k];
  }
  return out;
}

}  // namespace

const std::vector<std::pair<std::string, std::vector<std::string>>>& browser_appnames() {
  // The last name of the first two rows is what Debian's Chromium gives as a Wayland app_id
  // and Debian's Firefox ESR as its class and app_id on every desktop.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"chrome",
       {"Google Chrome", "Google-chrome", "chrome.exe", "google-chrome-stable", "Chromium",
        "Chromium-browser", "Chromium-browser-chromium", "chromium.exe", "Google-chrome-beta",
        "Google-chrome-unstable", "Brave-browser", "chromium"}},
      {"firefox",
       {"Firefox", "Firefox.exe", "firefox", "firefox.exe", "Firefox Developer Edition",
        "firefoxdeveloperedition", "Firefox-esr", "Firefox Beta", "Nightly", "firefox-esr"}},
      {"opera", {"opera.exe", "Opera"}},
      {"brave", {"brave.exe"}},
      {"edge", {"msedge.exe", "Microsoft Edge"}},
      {"vivaldi", {"Vivaldi-stable", "Vivaldi-snapshot", "vivaldi.exe"}},
  };
  return table;
}

DesktopQueryParams::DesktopQueryParams(std::string window, std::string afk,
                                       std::vector<std::string> browsers,
                                       std::vector<CategoryRule> rules,
                                       std::vector<CategoryPath> filters, bool afk_filter,
                                       bool audible)
    : QueryParams(std::move(browsers), std::move(rules), std::move(filters), afk_filter, audible),
      bid_window(std::move(window)),
      bid_afk(std::move(afk)) {}

AndroidQueryParams::AndroidQueryParams(std::string android, std::vector<std::string> browsers,
                                       std::vector<CategoryRule> rules,
                                       std::vector<CategoryPath> filters, bool afk_filter,
                                       bool audible)
    : QueryParams(std::move(browsers), std::move(rules), std::move(filters), afk_filter, audible),
      bid_android(std::move(android)) {}

// The pointer form of the cast gives null for another type instead of throwing, so the test also
// works for plain QueryParams.
bool isDesktopParams(const QueryParams& params) {
  return dynamic_cast<const DesktopQueryParams*>(&params) != nullptr;
}

bool isAndroidParams(const QueryParams& params) {
  return dynamic_cast<const AndroidQueryParams*>(&params) != nullptr;
}

// Lists go into the query as JSON text, which serves there as a list literal; browserEvents and
// canonicalEvents rely on this.
std::string query_json(const Json& value) { return hl_core::to_json_text(value); }

// A rule becomes a two-element array, path first, and the rules keep their order.
Json rules_json(const std::vector<CategoryRule>& rules) {
  Json array = Json::array();
  for (const auto& [path, rule] : rules) array.push_back(Json::array({Json(path), rule}));
  return array;
}

// The bucket keys depend on the object's real type; parameters of neither kind get just the shared
// keys, without an error. Classes are written as they stand: an empty list is not replaced by
// get_classes() as it is in canonicalEvents.
Json EnhancedJSONEncoder(const QueryParams& params) {
  Json object = Json::object();
  if (const auto* desktop = dynamic_cast<const DesktopQueryParams*>(&params)) {
    object["bid_window"] = desktop->bid_window;
    object["bid_afk"] = desktop->bid_afk;
  } else if (const auto* android = dynamic_cast<const AndroidQueryParams*>(&params)) {
    object["bid_android"] = android->bid_android;
  }
  object["bid_browsers"] = params.bid_browsers;
  object["classes"] = rules_json(params.classes);
  object["filter_classes"] = paths_json(params.filter_classes);
  object["filter_afk"] = params.filter_afk;
  object["include_audible"] = params.include_audible;
  return object;
}

// A case-sensitive search for the name anywhere in the bucket id. When several buckets match, the
// first in the given order wins.
std::optional<std::string> _browser_in_buckets(const std::string& browser,
                                               const std::vector<std::string>& browserbuckets) {
  for (const auto& bucket : browserbuckets) {
    if (bucket.find(browser) != std::string::npos) return bucket;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> browsersWithBuckets(
    const std::vector<std::string>& browserbuckets) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Going through the table, not the buckets, fixes the order: web-firefox and web-chrome give
  // chrome first, then firefox. A browser without a bucket is left out, and one with several is
  // paired with the first.
  for (const auto& [name, apps] : browser_appnames()) {
    if (auto bucket = _browser_in_buckets(name, browserbuckets)) {
      pairs.emplace_back(name, std::move(*bucket));
    }
  }
  return pairs;
}

// The text reads the query variable events, so it has to follow the statement that defines it.
// Without a matching bucket it is just the empty browser_events list, which later statements can
// still use.
std::string browserEvents(const DesktopQueryParams& params) {
  std::string text = "browser_events = [];";
  for (const auto& [name, bucket] : browsersWithBuckets(params.bid_browsers)) {
    std::string apps;
    // The name came from this same table, so the lookup finds its list of applications.
    for (const auto& [browser, names] : browser_appnames()) {
      if (browser == name) apps = query_json(names);
    }
    // window_ holds the periods in which the browser was the application in events. Intersecting
    // with it drops page events from the time the browser was in the background, before they join
    // the list shared by all browsers.
    const std::string statements[] = {
        "events_" + name + " = flood(query_bucket(\"" + bucket + "\"));",
        "window_" + name + " = filter_keyvals(events, \"app\", " + apps + ");",
        "events_" + name + " = filter_period_intersect(events_" + name + ", window_" + name +
            ");",
        "events_" + name + " = split_url_events(events_" + name + ");",
        "browser_events = concat(browser_events, events_" + name + ");",
        "browser_events = sort_by_timestamp(browser_events);",
    };
    for (const auto& statement : statements) text += "\n" + kIndent10 + statement;
    text += "\n" + kIndent8;
  }
  return text;
}

// Puts bucket names between quotes as they are, so the caller must have escaped them. Throws
// std::invalid_argument for parameters that are neither desktop nor Android.
std::string canonicalEvents(QueryParams& params) {
  const bool desktop = isDesktopParams(params);
  const bool android = isAndroidParams(params);
  if (!desktop && !android) {
    throw std::invalid_argument("canonicalEvents needs desktop or Android query parameters");
  }
  // Stored in the caller's object, so a later call with the same parameters uses these classes
  // again.
  if (params.classes.empty()) params.classes = get_classes();
  const std::string rules = halve_backslash_pairs(query_json(rules_json(params.classes)));
  const std::string filters = query_json(paths_json(params.filter_classes));
  // The casts need no check of their own: the throw above leaves just these two types.
  const std::string window_bucket = desktop
                                        ? static_cast<DesktopQueryParams&>(params).bid_window
                                        : static_cast<AndroidQueryParams&>(params).bid_android;

  // Fixed slots keep the statements in order whatever is switched on. An unused slot stays empty
  // and shows up as a blank line: a desktop query without browsers leaves slots 1 and 3 empty.
  std::vector<std::string> elements(7);
  elements[0] = "events = flood(query_bucket(find_bucket(\"" + window_bucket + "\")));";
  if (android) elements[1] = "events = merge_events_by_keys(events, [\"app\"]);";
  if (desktop) {
    const auto& afk = static_cast<DesktopQueryParams&>(params).bid_afk;
    // Defines not_afk before slots 3 and 4 use it. It is written even when filter_afk is off,
    // because fullDesktopQuery returns it as active_events.
    elements[2] = "\n" + kIndent12 + "not_afk = flood(query_bucket(find_bucket(\"" + afk +
                  "\")));\n" + kIndent12 +
                  "not_afk = filter_keyvals(not_afk, \"status\", [\"not-afk\"]);\n" + kIndent12;
  }
  if (!params.bid_browsers.empty()) {
    if (desktop) elements[3] = browserEvents(static_cast<DesktopQueryParams&>(params));
    // The union has to come before slot 4 cuts events down to not_afk; that way time with an
    // audible page counts as active.
    if (params.include_audible) {
      elements[3] += "\n" + kIndent12 +
                     "audible_events = filter_keyvals(browser_events, \"audible\", [true]);\n" +
                     kIndent12 + "not_afk = period_union(not_afk, audible_events);\n" + kIndent12;
    }
  }
  if (desktop && params.filter_afk) {
    elements[4] = "events = filter_period_intersect(events, not_afk);";
  }
  // Comes before slot 6, which filters on the $category key set here. Still checked for empty,
  // since get_classes() may have returned nothing.
  if (!params.classes.empty()) elements[5] = "events = categorize(events, " + rules + ");";
  if (!params.filter_classes.empty()) {
    elements[6] = "events = filter_keyvals(events, \"$category\", " + filters + ");";
  }
  return join(elements, "\n");
}

std::string categoryTimeQuery(QueryParams& params) {
  const std::string indent = "\n" + std::string(4, ' ');
  return indent + canonicalEvents(params) + indent + "duration = sum_durations(events);" + indent +
         "cat_events = sort_by_duration(merge_events_by_keys(events, [\"$category\"]));" + indent +
         "RETURN = {\"duration\": duration, \"cat_events\": cat_events};" + indent;
}

// Expects unescaped bucket names and leaves them escaped in the caller's object.
std::string fullDesktopQuery(DesktopQueryParams& params) {
  params.bid_window = escape_doublequote(params.bid_window);
  params.bid_afk = escape_doublequote(params.bid_afk);
  for (auto& bucket : params.bid_browsers) bucket = escape_doublequote(bucket);

  const std::string limit = std::to_string(default_limit);
  // app_events is merged from title_events while that list is still whole; limiting the titles
  // first would take the dropped ones out of the application totals. The duration is summed over
  // events, so the limits do not reduce it.
  const std::vector<std::string> window_summary = {
      "title_events = sort_by_duration(merge_events_by_keys(events, [\"app\", \"title\"]));",
      "app_events   = sort_by_duration(merge_events_by_keys(title_events, [\"app\"]));",
      "cat_events   = sort_by_duration(merge_events_by_keys(events, [\"$category\"]));",
      "app_events  = limit_events(app_events, " + limit + ");",
      "title_events  = limit_events(title_events, " + limit + ");",
      "duration = sum_durations(events);",
  };
  // URLs and domains are both merged from the full browser_events, so limiting one leaves the
  // other and the total duration untouched.
  const std::vector<std::string> browser_summary = {
      "browser_events = split_url_events(browser_events);",
      "browser_urls = merge_events_by_keys(browser_events, [\"url\"]);",
      "browser_urls = sort_by_duration(browser_urls);",
      "browser_urls = limit_events(browser_urls, " + limit + ");",
      "browser_domains = merge_events_by_keys(browser_events, [\"$domain\"]);",
      "browser_domains = sort_by_duration(browser_domains);",
      "browser_domains = limit_events(browser_domains, " + limit + ");",
      "browser_duration = sum_durations(browser_events);",
  };
  // Pairs of indent width and line. The variables named here must all be defined by the statements
  // put in front.
  const std::vector<std::pair<int, std::string>> result = {
      {6, "RETURN = {"},
      {10, "\"events\": events,"},
      {10, "\"window\": {"},
      {14, "\"app_events\": app_events,"},
      {14, "\"title_events\": title_events,"},
      {14, "\"cat_events\": cat_events,"},
      {14, "\"active_events\": not_afk,"},
      {14, "\"duration\": duration"},
      {10, "},"},
      {10, "\"browser\": {"},
      {14, "\"domains\": browser_domains,"},
      {14, "\"urls\": browser_urls,"},
      {14, "\"duration\": browser_duration"},
      {10, "}"},
      {6, "};"},
  };

  // Has to come first: it defines events and not_afk, and browser_events when there are browser
  // buckets.
  std::string text = "\n" + kIndent6 + canonicalEvents(params);
  for (const auto& statement : window_summary) text += "\n" + kIndent6 + statement;
  text += "\n" + kIndent6;
  // Without browser buckets the canonical text never defines browser_events, and the browser
  // summary would fail on an unknown variable: start it from an empty list then.
  if (params.bid_browsers.empty()) text += "\n" + kIndent6 + "browser_events = [];";
  for (const auto& statement : browser_summary) text += "\n" + kIndent6 + statement;
  text += "\n" + kIndent6;
  for (const auto& [spaces, line] : result) text += "\n" + std::string(spaces, ' ') + line;
  text += "\n" + kIndent6;
  return text;
}

// Lets a name stand inside a quoted query string: a"b becomes a\"b. Other characters pass
// unchanged.
std::string escape_doublequote(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Cuts after semicolons and ends the last piece with one even if the text had none: a;;b gives a;
// and b; since empty pieces are dropped. Spaces and newlines are kept and count as content.
std::vector<std::string> querystr_to_array(const std::string& querystr) {
  std::vector<std::string> statements;
  std::size_t start = 0;
  // A start equal to the size is still allowed and yields an empty piece; the next start is size()
  // + 1, which ends the loop.
  while (start <= querystr.size()) {
    auto end = querystr.find(';', start);
    if (end == std::string::npos) end = querystr.size();
    if (end > start) statements.push_back(querystr.substr(start, end - start) + ";");
    start = end + 1;
  }
  return statements;
}

// Strips the indents and drops blank lines, including those left by unused slots in
// canonicalEvents. Spacing inside a line stays.
std::string pretty_query(const std::string& query) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= query.size()) {
    auto end = query.find('\n', start);
    if (end == std::string::npos) end = query.size();
    std::string line = query.substr(start, end - start);
    const auto first = line.find_first_not_of(" \t\r\f\v");
    if (first != std::string::npos) {
      // Cannot fail once a first visible character was found. For two spaces, "a b" and two more
      // spaces, first is 2 and last is 4, so three characters are kept.
      const auto last = line.find_last_not_of(" \t\r\f\v");
      lines.push_back(line.substr(first, last - first + 1));
    }
    start = end + 1;
  }
  return join(lines, "\n");
}

}  // namespace hl_client
