/*
 * Splits the "url" text of events into parts and stores them under "$" keys beside it. split_url
 * cuts pieces off a shrinking view: scheme, host part, fragment, query, parameters, and what
 * remains is the path. The order matters, as each cut relies on the earlier ones. Events without a
 * url are passed over, while non-text values and unbalanced brackets throw.
 */
#include "hl_transform/split_url_events.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace hl_transform {
namespace detail {
namespace {

// The cast is needed because std::isalnum is undefined for negative char values, which bytes above
// 127 can be.
bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Schemes whose last path segment may carry ";parameters".
bool carries_params(const std::string& scheme) {
  // The empty entry lets a URL without a scheme carry parameters too.
  static constexpr std::array<std::string_view, 15> kSchemes = {
      "",     "ftp",  "hdl",   "prospero", "http", "imap", "https", "shttp",
      "rtsp", "rtspu", "sip", "sips",     "mms",  "sftp", "tel"};
  return std::find(kSchemes.begin(), kSchemes.end(), scheme) != kSchemes.end();
}

}  // namespace

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  // Text before the first colon is a scheme only if it starts with a letter and has scheme
  // characters throughout. "localhost:8080/x" thus gives scheme "localhost" and path "8080/x",
  // while "1a:b" stays a path.
  if (const auto colon = url.find(':');
      colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(url[0])) &&
      std::all_of(url.begin(), url.begin() + std::ptrdiff_t(colon), is_scheme_char)) {
    parts.scheme = std::string(url.substr(0, colon));
    std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    url.remove_prefix(colon + 1);
  }
  if (url.substr(0, 2) == "//") {
    const auto end = url.find_first_of("/?#", 2);
    // When nothing follows the host, end is npos and is passed on as the length, taking the rest
    // of the text.
    parts.netloc = std::string(url.substr(2, end == std::string_view::npos ? end : end - 2));
    url = end == std::string_view::npos ? std::string_view() : url.substr(end);
    const bool open = parts.netloc.find('[') != std::string::npos;
    const bool close = parts.netloc.find(']') != std::string::npos;
    if (open != close) throw UrlError("Invalid IPv6 URL: unbalanced bracket in '" + parts.netloc + "'");
  }
  // The fragment is cut before the query because a "?" after "#" belongs to it: "/a#b?c" has
  // fragment "b?c" and no query.
  if (const auto hash = url.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(url.substr(hash + 1));
    url = url.substr(0, hash);
  }
  if (const auto question = url.find('?'); question != std::string_view::npos) {
    parts.query = std::string(url.substr(question + 1));
    url = url.substr(0, question);
  }
  if (carries_params(parts.scheme)) {
    // Searching from the last slash leaves earlier semicolons in the path: "/a;x/b;y" becomes path
    // "/a;x/b" and params "y".
    const auto last_slash = url.rfind('/');
    const auto semicolon =
        url.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
    if (semicolon != std::string_view::npos) {
      parts.params = std::string(url.substr(semicolon + 1));
      url = url.substr(0, semicolon);
    }
  }
  parts.path = std::string(url);
  return parts;
}

}  // namespace detail

// Changes the caller's events in place and returns a copy of them. If one event throws, those
// before it keep their new keys.
Events split_url_events(Events& events) {
  for (auto& event : events) {
    auto& data = event.data();
    const auto found = data.find("url");
    if (found == data.end()) continue;
    if (!found->is_string()) {
      throw TypeError(std::string("split_url_events: \"url\" is ") + found->type_name() +
                      ", not text");
    }
    // The parts own their text, so adding keys to data below cannot invalidate them, even if found
    // no longer holds.
    auto parts = detail::split_url(found->get_ref<const std::string&>());
    if (parts.netloc.rfind("www.", 0) == 0) parts.netloc.erase(0, 4);
    data["$protocol"] = std::move(parts.scheme);
    data["$domain"] = std::move(parts.netloc);
    data["$path"] = std::move(parts.path);
    data["$params"] = std::move(parts.params);
    data["$options"] = std::move(parts.query);
    data["$identifier"] = std::move(parts.fragment);
  }
  return events;
}

Events split_url_events(Events&& events) {
  // A named rvalue reference is an lvalue, so this calls the overload above instead of itself; the
  // copy it returns is dropped and the changed events are moved out.
  split_url_events(events);
  return std::move(events);
}

}  // namespace hl_transform
