// The stand-in server as a process: bad input gets 4xx with a JSON message, never a crash.
#include <gtest/gtest.h>

#include "hl_client/http.hpp"
#include "hl_core/json.hpp"
#include "testsupport/testserver_process.hpp"

namespace hl_testserver {
namespace {

using hl_core::Json;

TEST(TestServer, AnswersBadInputWith4xxAndAJsonMessage) {
  hl_testsupport::TestServer server;
  const auto send = [&](const char* method, const std::string& target, const std::string& body) {
    return hl_client::perform({method, server.url() + target, {}, body});
  };
  ASSERT_EQ(send("POST", "/api/0/buckets/b", R"({"type": "t"})").status, 200);
  ASSERT_EQ(send("POST", "/api/0/buckets/b", R"({"type": "t"})").status, 304);
  const struct {
    const char* method;
    const char* target;
    const char* body;
    int status;
  } rows[] = {
      {"POST", "/api/0/buckets/b/events", "{not json", 400},
      {"POST", "/api/0/buckets/b/events", "[1, 2]", 400},
      {"POST", "/api/0/buckets/b/events", R"([{"timestamp": "soon"}])", 400},
      {"POST", "/api/0/buckets/b/events", R"([{"timestamp": "2024-01-01T00:00:00Z", "x": 1}])", 400},
      {"POST", "/api/0/buckets/b/events", R"({"timestamp": "2024-01-01T00:00:00Z", "duration": "1"})", 400},
      {"POST", "/api/0/buckets/b/events", "\xff\xfe", 400},
      {"POST", "/api/0/buckets/none/events", "[]", 404},
      {"GET", "/api/0/buckets/none/events", "", 404},
      {"GET", "/api/0/buckets/b/events?limit=ten", "", 400},
      {"GET", "/api/0/buckets/b/events?start=yesterday", "", 400},
      {"GET", "/api/0/buckets/b/events/99", "", 404},
      {"GET", "/api/0/buckets/b/events/abc", "", 400},
      {"DELETE", "/api/0/buckets/b/events/99", "", 404},
      {"POST", "/api/0/buckets/b/heartbeat", R"({"timestamp": "2024-01-01T00:00:00Z"})", 400},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=x", R"({"timestamp": "2024-01-01T00:00:00Z"})", 400},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=1", "null", 400},
      {"POST", "/api/0/buckets/b", "[]", 400},
      {"POST", "/api/0/import", R"({"buckets": {"b": {}}})", 400},
      {"POST", "/api/0/import", R"({"buckets": 3})", 400},
      {"POST", "/api/0/settings/k", "{", 400},
      {"GET", "/api/0/settings/unset", "", 404},
      {"GET", "/api/0/nowhere", "", 404},
      {"POST", "/api/0/query/", "{}", 400},
      {"POST", "/api/0/query/", R"({"timeperiods": ["2024-01-01T00:00:00Z"], "query": ["RETURN = 1;"]})", 400},
      {"POST", "/api/0/query/", R"({"timeperiods": [], "query": [5]})", 400},
  };
  for (const auto& row : rows) {
    const auto response = send(row.method, row.target, row.body);
    EXPECT_EQ(response.status, row.status) << row.method << " " << row.target << " " << row.body;
    const Json body = Json::parse(response.body, nullptr, false);
    EXPECT_TRUE(body.is_object() && body["message"].is_string()) << response.body;
  }
  EXPECT_EQ(send("GET", "/api/0/buckets/b/events/count", "").body, "0");
  EXPECT_EQ(send("GET", "/api/0/info", "").status, 200);
  EXPECT_TRUE(server.running());
}

TEST(TestServer, ReportsTheHostNameItIsGiven) {
  hl_testsupport::TestServer server(0, {"--hostname", "desk-42"});
  const auto response = hl_client::perform({"GET", server.url() + "/api/0/info", {}, {}});
  EXPECT_EQ(Json::parse(response.body)["hostname"], "desk-42");
}

TEST(TestServer, InjectedStatusesHitMatchingPathsOnly) {
  hl_testsupport::TestServer server;
  server.inject_status(503, 2, "/info");
  const auto info = [&] {
    return hl_client::perform({"GET", server.url() + "/api/0/info", {}, {}}).status;
  };
  EXPECT_EQ(hl_client::perform({"GET", server.url() + "/api/0/buckets/", {}, {}}).status, 200);
  EXPECT_EQ(info(), 503);
  EXPECT_EQ(info(), 503);
  EXPECT_EQ(info(), 200);
}

}  // namespace
}  // namespace hl_testserver
