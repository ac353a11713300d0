// The stand-in server as a process: bad input gets 4xx with a JSON message, never a crash.
#include <gtest/gtest.h>
#include <zlib.h>

#include "hl_client/http.hpp"
#include "hl_core/json.hpp"
#include "testsupport/temp_home.hpp"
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
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=nan", R"({"timestamp": "2024-01-01T00:00:00Z"})", 400},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=inf", R"({"timestamp": "2024-01-01T00:00:00Z"})", 400},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=0x10", R"({"timestamp": "2024-01-01T00:00:00Z"})", 400},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=%205", R"({"timestamp": "2024-01-01T00:00:00Z"})", 400},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=%2B5", R"({"timestamp": "2024-01-01T00:00:00Z"})", 400},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=1e", R"({"timestamp": "2024-01-01T00:00:00Z"})", 400},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=1e999", R"({"timestamp": "2024-01-01T00:00:00Z"})", 400},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=-", R"({"timestamp": "2024-01-01T00:00:00Z"})", 400},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=.", R"({"timestamp": "2024-01-01T00:00:00Z"})", 400},
      {"POST", "/api/0/buckets/b/events", R"({"timestamp": "9999-12-31T23:30:00-01:00"})", 400},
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

// Sends far too deep nesting through four different routes and expects each to refuse it with the
// same message, leaving the store empty and the process alive.
TEST(TestServer, RefusesDeepNestingBeforeStoringAnything) {
  hl_testsupport::TestServer server;
  const auto send = [&](const char* method, const std::string& target, const std::string& body) {
    return hl_client::perform({method, server.url() + target, {}, body});
  };
  ASSERT_EQ(send("POST", "/api/0/buckets/b", "{}").status, 200);
  // Balanced brackets make this valid JSON apart from its depth: 21882 levels against a limit of
  // 256, in under 44 KB, so the body size limit plays no part.
  const std::string deep = std::string(21882, '[') + std::string(21882, ']');
  const std::string deep_data =
      R"({"timestamp": "2024-01-01T00:00:00Z", "data": {"k": )" + deep + "}}";
  // Here the brackets sit inside a string, so the JSON itself is shallow and the depth has to be
  // caught when the query text is read.
  const std::string deep_query = R"({"timeperiods": ["2024-01-01T00:00:00Z/2024-01-02T00:00:00Z"],)"
                                 R"( "query": ["RETURN = )" +
                                 std::string(18208, '[') + std::string(18208, ']') + R"(;"]})";
  for (const auto& [target, body] : std::vector<std::pair<std::string, std::string>>{
           {"/api/0/buckets/b/events", deep_data},
           {"/api/0/buckets/b/heartbeat?pulsetime=1", deep_data},
           {"/api/0/settings/deep", deep},
           {"/api/0/query/", deep_query}}) {
    const auto response = send("POST", target, body);
    EXPECT_EQ(response.status, 400) << target;
    EXPECT_NE(response.body.find("nested deeper than 256 levels"), std::string::npos)
        << response.body;
  }
  // An empty object shows that the setting "deep" was not kept; the count below does the same for
  // the two event routes.
  EXPECT_EQ(send("GET", "/api/0/settings/", "").body, "{}");
  EXPECT_EQ(send("GET", "/api/0/buckets/b/events/count", "").body, "0");
  EXPECT_TRUE(server.running());
}

TEST(TestServer, LimitsInflatedBodiesAndTheJournal) {
  hl_testsupport::TestServer server;
  // 100 MiB of zeros compress to about 100 KiB of gzip.
  std::string zeros(100 * 1024 * 1024, '0');
  z_stream stream{};
  // Window bits of 31 are 15 for the largest window plus 16, which asks zlib for a gzip header and
  // trailer instead of its own format.
  ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
  // and return Z_STREAM_END.
  std::string gzip(deflateBound(&stream, zeros.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
  stream.avail_in = static_cast<uInt>(zeros.size());
  stream.next_out = reinterpret_cast<Bytef*>(gzip.data());
  stream.avail_out = static_cast<uInt>(gzip.size());
  ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // Cuts the buffer to the bytes really written, since padding after the gzip data would be sent
  // as part of the body.
  gzip.resize(stream.total_out);
  deflateEnd(&stream);
  // The header is what makes the server inflate the body. About 100 KiB arrives, far below the
  // limit, so the 413 can only come from counting the inflated size.
  const auto response = hl_client::perform({"POST",
                                            server.url() + "/api/0/settings/big",
                                            {{"Content-Encoding", "gzip"}},
                                            gzip});
  EXPECT_EQ(response.status, 413);
  EXPECT_NE(response.body.find("larger than 64 MiB"), std::string::npos) << response.body;

  // A body below the limit is taken, and the journal keeps only its start.
  const std::string value = "\"" + std::string(1024 * 1024, 'v') + "\"";
  // The value is a quoted JSON string of 1 MiB plus its two quotes, as a setting has to be valid
  // JSON.
  EXPECT_EQ(
      hl_client::perform({"POST", server.url() + "/api/0/settings/big", {}, value}).status, 200);
  const Json journal = server.requests();
  // Has to be an assertion that stops the test, because back() on an empty array is undefined.
  ASSERT_FALSE(journal.empty());
  // The last entry is the newest, and fetching the journal adds none, so this is the POST just
  // made: 65536 of its 1048578 bytes are kept.
  EXPECT_EQ(journal.back()["body"].get<std::string>().size(), 64u * 1024);
  EXPECT_EQ(journal.back()["body_truncated"], true);
}

// The title holds the first half of a surrogate pair with no second half. The raw string keeps the
// backslash, so the server receives the escape and has to decode it itself.
TEST(TestServer, LoneSurrogatesInTitlesAreReadAsReplacementCharacters) {
  hl_testsupport::TestServer server;
  const auto send = [&](const char* method, const std::string& target, const std::string& body) {
    return hl_client::perform({method, server.url() + target, {}, body});
  };
  ASSERT_EQ(send("POST", "/api/0/buckets/w", "{}").status, 200);
  EXPECT_EQ(send("POST", "/api/0/buckets/w/events",
                 R"({"timestamp": "2024-01-01T00:00:00Z", "data": {"title": "bad \ud83d title"}})")
                .status,
            200);
  const Json events = Json::parse(send("GET", "/api/0/buckets/w/events", "").body);
  // In this ordinary literal the escape is the character U+FFFD itself, so the comparison is with
  // the decoded title.
  EXPECT_EQ(events[0]["data"]["title"], "bad \ufffd title");
}

TEST(TestServer, ReportsTheHostNameItIsGiven) {
  hl_testsupport::TestServer server(0, {"--hostname", "desk-42"});
  const auto response = hl_client::perform({"GET", server.url() + "/api/0/info", {}, {}});
  EXPECT_EQ(Json::parse(response.body)["hostname"], "desk-42");
}

// Writes a bucket and a heartbeat, restarts the process on the same store file and expects the
// event to be there still.
TEST(TestServer, KeepsItsStoreAcrossARestart) {
  const std::string store = (hl_testsupport::temp_home() / "store.json").string();
  hl_testsupport::TestServer server(0, {"--store", store});
  // Built before the restart and used after it, so the test also relies on the server coming back
  // at the same URL.
  const std::string bucket = server.url() + "/api/0/buckets/b";
  hl_client::perform({"POST", bucket, {{"Content-Type", "application/json"}},
                      R"({"type": "t", "client": "c", "hostname": "h"})"});
  hl_client::perform({"POST", bucket + "/heartbeat?pulsetime=5",
                      {{"Content-Type", "application/json"}},
                      R"({"timestamp": "2026-03-02T09:00:00Z", "duration": 2, "data": {"a": 1}})"});
  server.stop();
  server.start();
  const Json events = Json::parse(hl_client::perform({"GET", bucket + "/events", {}, {}}).body);
  // Stops the test on a wrong count, since the lines below index the first event.
  ASSERT_EQ(events.size(), 1u);
  // Sent with "Z" and returned with "+00:00": the same instant in the server's own form.
  EXPECT_EQ(events[0]["timestamp"], "2026-03-02T09:00:00+00:00");
  // The nested braces make a JSON object with one member, not an array.
  EXPECT_EQ(events[0]["data"], Json({{"a", 1}}));
}

TEST(TestServer, InjectedStatusesHitMatchingPathsOnly) {
  hl_testsupport::TestServer server;
  server.inject_status(503, 2, "/info");
  const auto info = [&] {
    return hl_client::perform({"GET", server.url() + "/api/0/info", {}, {}}).status;
  };
  // A request that does not match goes first, to show that it neither fails nor uses up one of the
  // two injected failures.
  EXPECT_EQ(hl_client::perform({"GET", server.url() + "/api/0/buckets/", {}, {}}).status, 200);
  EXPECT_EQ(info(), 503);
  EXPECT_EQ(info(), 503);
  // Both counts are spent after two matching requests, so the third is served normally without the
  // fault being cleared.
  EXPECT_EQ(info(), 200);
}

}  // namespace
}  // namespace hl_testserver
