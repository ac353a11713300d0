#include "hl_transform/split_url_events.hpp"

#include <gtest/gtest.h>

namespace hl_transform {
namespace {

using hl_core::Event;
using hl_core::Json;

TEST(SplitUrlEvents, Parts) {
  const struct {
    const char* url;
    Json expected;  // $protocol, $domain, $path, $params, $options, $identifier
  } rows[] = {
      {"HTTPS://www.example.com:8080/a/b;p=1?q=2#frag",
       {"https", "example.com:8080", "/a/b", "p=1", "q=2", "frag"}},
      {"http://example.com", {"http", "example.com", "", "", "", ""}},
      {"http://WWW.example.com/x", {"http", "WWW.example.com", "/x", "", "", ""}},
      {"http://user@www.example.com/", {"http", "user@www.example.com", "/", "", "", ""}},
      {"https://wwwx.example.com/", {"https", "wwwx.example.com", "/", "", "", ""}},
      {"file:///home/me/doc.txt", {"file", "", "/home/me/doc.txt", "", "", ""}},
      {"about:blank", {"about", "", "blank", "", "", ""}},
      {"mailto:me@example.com?subject=hi", {"mailto", "", "me@example.com", "", "subject=hi", ""}},
      {"example.com/path", {"", "", "example.com/path", "", "", ""}},
      {"//cdn.example.com/lib.js", {"", "cdn.example.com", "/lib.js", "", "", ""}},
      {"https://example.com/a;x/b;y;z?q", {"https", "example.com", "/a;x/b", "y;z", "q", ""}},
      {"ftp://host/dir;type=a", {"ftp", "host", "/dir", "type=a", "", ""}},
      {"data:text/plain;base64,SGk=", {"data", "", "text/plain;base64,SGk=", "", "", ""}},
      {"http://[::1]:8080/x", {"http", "[::1]:8080", "/x", "", "", ""}},
      {"1http://x", {"", "", "1http://x", "", "", ""}},
      {"https://example.com?x#y", {"https", "example.com", "", "", "x", "y"}},
      {"https://example.com/%20a", {"https", "example.com", "/%20a", "", "", ""}},
  };
  for (const auto& row : rows) {
    Events events = {Event(nullptr, "2024-03-01T00:00:00Z", 1, Json{{"url", row.url}})};
    split_url_events(events);
    const Json& data = events[0].data();
    const Json got = {data["$protocol"], data["$domain"], data["$path"],
                      data["$params"],   data["$options"], data["$identifier"]};
    EXPECT_EQ(got, row.expected) << row.url;
  }
}

TEST(SplitUrlEvents, InPlaceAndErrors) {
  Events events = {Event(nullptr, "2024-03-01T00:00:00Z", 1, Json{{"title", "no url"}}),
                   Event(nullptr, "2024-03-01T00:00:00Z", 1, Json{{"url", "http://a/"}})};
  const Events returned = split_url_events(events);
  EXPECT_EQ(events[0].data(), Json({{"title", "no url"}}));
  EXPECT_EQ(events[1].data()["$domain"], "a");
  EXPECT_EQ(returned, events);

  Events broken = {Event(nullptr, "2024-03-01T00:00:00Z", 1, Json{{"url", "http://ok/"}}),
                   Event(nullptr, "2024-03-01T00:00:00Z", 1, Json{{"url", "http://[::1/"}})};
  EXPECT_THROW(split_url_events(broken), UrlError);
  EXPECT_EQ(broken[0].data()["$domain"], "ok");  // done before the failure, kept
  Events closing = {Event(nullptr, "2024-03-01T00:00:00Z", 1, Json{{"url", "http://::1]/"}})};
  EXPECT_THROW(split_url_events(closing), UrlError);
  Events number = {Event(nullptr, "2024-03-01T00:00:00Z", 1, Json{{"url", 5}})};
  EXPECT_THROW(split_url_events(number), TypeError);
}

}  // namespace
}  // namespace hl_transform
