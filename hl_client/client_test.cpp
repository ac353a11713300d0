#include "hl_client/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "hl_core/config.hpp"
#include "hl_core/dirs.hpp"
#include "testsupport/child.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/process.hpp"
#include "testsupport/testserver_process.hpp"

namespace hl_client {
namespace {

using namespace std::chrono_literals;
using hl_core::DateTime;
using hl_core::Event;
using hl_core::Json;
using hl_testsupport::LogCapture;
using hl_testsupport::TestServer;

namespace fs = std::filesystem;

// The null first argument is the id, which the server gives out on insertion; it is sent as "id":
// null. All times fall on one UTC day, so "10:00:00" with 5 seconds covers 10:00:00 to 10:00:05.
Event event_at(const char* time, double seconds, Json data) {
  return Event(nullptr, std::string("2024-03-01T") + time + "+00:00", seconds, std::move(data));
}

fs::path lock_dir() { return fs::path(hl_core::get_cache_dir("client_locks")); }

TEST(ClientSetup, ConfigurationHostPortAndLockName) {
  // The built-in configuration, whatever a test before this one in the same process wrote.
  fs::remove(fs::path(hl_core::get_config_dir("hl-client")) / "hl-client.toml");
  {
    // The lock file name joins client name, host and port, so it must follow the address that the
    // configuration finally yields, not the arguments as given.
    HourloomClient client("hl-notify");
    EXPECT_EQ(client.server_address(), "http://127.0.0.1:5600");
    EXPECT_EQ(client.instance().lockfile(), lock_dir() / "hl-notify-at-127.0.0.1-on-5600");
    EXPECT_EQ(client.commit_interval(), 10);
    EXPECT_EQ(client.client_hostname(), machine_hostname());
  }
  {
    // The second argument selects a separate set of defaults: port 5666 instead of 5600 and a
    // commit interval of 5 instead of 10.
    HourloomClient client("hl-notify", true);
    EXPECT_EQ(client.server_address(), "http://127.0.0.1:5666");
    EXPECT_EQ(client.instance().lockfile(), lock_dir() / "hl-notify-at-127.0.0.1-on-5666");
    EXPECT_EQ(client.commit_interval(), 5);
  }
  {
    HourloomClient client("hl-notify", false, "localhost", "7000");
    EXPECT_EQ(client.server_address(), "http://localhost:7000");
    EXPECT_EQ(client.instance().lockfile(), lock_dir() / "hl-notify-at-localhost-on-7000");
  }
  {
    // A port given as an integer in the user's file is written the same way.
    std::ofstream(fs::path(hl_core::get_config_dir("hl-client")) / "hl-client.toml")
        << "[server]\nport = 5601\n[client]\ncommit_interval = 2.5\n";
    // An empty host and port "0" count as not given. The port therefore comes from the file
    // (5601), and the host, which the file does not set, from the built-in defaults.
    HourloomClient client("hl-notify", false, "", "0");
    EXPECT_EQ(client.server_address(), "http://127.0.0.1:5601");
    EXPECT_EQ(client.commit_interval(), 2.5);
    fs::remove(fs::path(hl_core::get_config_dir("hl-client")) / "hl-client.toml");
  }
}

// A bad port is reported by where it came from: one in the file gives a ConfigError naming the
// file and the value, one passed as an argument gives std::invalid_argument.
TEST(ClientSetup, APortMustBeANumberFromOneTo65535) {
  const fs::path file = fs::path(hl_core::get_config_dir("hl-client")) / "hl-client.toml";
  // The rows sit on both sides of each bound: 1 and 65535 pass, 0 and 65536 do not. " 80" is
  // refused although a lenient number parser would skip the space, and an integer from the file is
  // quoted in the message just like a string.
  const struct {
    const char* line;  // of [server]
    std::string error;  // empty: accepted
  } rows[] = {
      {"port = \"1\"", ""},
      {"port = 65535", ""},
      {"port = \"70000\"", "[server] port must be a number from 1 to 65535, not \"70000\""},
      {"port = 65536", "[server] port must be a number from 1 to 65535, not \"65536\""},
      {"port = \"http\"", "[server] port must be a number from 1 to 65535, not \"http\""},
      {"port = \"0\"", "[server] port must be a number from 1 to 65535, not \"0\""},
      {"port = \"-80\"", "[server] port must be a number from 1 to 65535, not \"-80\""},
      {"port = \" 80\"", "[server] port must be a number from 1 to 65535, not \" 80\""},
  };
  for (const auto& row : rows) {
    // The temporary stream truncates the previous row's text and is closed at the end of this
    // statement, so the file is complete before the client reads it.
    std::ofstream(file) << "[server]\n" << row.line << "\n";
    try {
      HourloomClient client("port-check");
      // Reached when the constructor accepted the port, so a row that expects an error fails here.
      // A row that expects none fails in the handler if something is thrown, since the message
      // there starts with the file's path.
      EXPECT_EQ(row.error, "") << row.line;
    } catch (const hl_core::ConfigError& error) {
      EXPECT_EQ(error.what(), file.string() + ": " + row.error) << row.line;
    }
  }
  // The last row leaves an invalid port behind. It has to go before the next check, so that the
  // exception there can come from the argument alone.
  fs::remove(file);
  EXPECT_THROW(HourloomClient("port-check", false, "127.0.0.1", "99999"), std::invalid_argument);
}

TEST(ClientSetup, NamesCannotMoveLockOrQueueFilesOutOfTheirDirectories) {
  // Both the name and the host carry path separators, since both become part of the lock file's
  // name.
  HourloomClient client("../../escape", false, "a/../../b", "1");
  EXPECT_EQ(client.instance().lockfile().parent_path(), lock_dir());
  // The queue file is named after the client alone, without host or port. "/" is written as "%2F",
  // so "../../escape" becomes one file name rather than a path, and the dots in it climb nowhere.
  EXPECT_EQ(client.request_queue().path().parent_path(),
            fs::path(hl_core::get_data_dir("hl-client")) / "queued");
  EXPECT_EQ(client.request_queue().path().filename(), "..%2F..%2Fescape.v1.sqlite");
  // Names that differ keep their own lock and queue file.
  HourloomClient other("..__escape", false, "a/../../b", "1");
  EXPECT_NE(other.request_queue().path(), client.request_queue().path());
  EXPECT_NE(other.instance().lockfile(), client.instance().lockfile());
  // A name too long for the file system is refused with the cause, before any file is made.
  EXPECT_THROW(HourloomClient(std::string(240, 'n'), true, "127.0.0.1", "1"),
               hl_core::FileNameError);
}

// Runs in a process of its own because a refused client ends the whole process from its
// constructor. When the lock is free, the body simply returns and the child exits with 0.
HL_TEST_CHILD(second_client) { HourloomClient second(args.at(0), false, "127.0.0.1", args.at(1)); }

TEST(ClientSetup, SecondInstanceExitsWith255) {
  HourloomClient held("lock-test", false, "127.0.0.1", "5600");
  const auto same = hl_testsupport::run_child("second_client", {"lock-test", "5600"});
  EXPECT_EQ(same.exit_status, 255) << same.stderr_text;
  EXPECT_NE(same.stderr_text.find("Another instance is already running, quitting."),
            std::string::npos)
      << same.stderr_text;
  const auto other_port = hl_testsupport::run_child("second_client", {"lock-test", "5601"});
  EXPECT_EQ(other_port.exit_status, 0) << other_port.stderr_text;
  const auto other_name = hl_testsupport::run_child("second_client", {"lock-test-2", "5600"});
  EXPECT_EQ(other_name.exit_status, 0) << other_name.stderr_text;
}

// Pulsetime remembers whether it was given as an integer or a floating-point number: 0 is written
// "0" but 0.0 is "0.0". The plus sign in "1e+16" becomes "%2B", because a bare plus in a query
// string reads as a space; the minus sign needs no escape.
TEST(ClientSetup, PulsetimeText) {
  const struct {
    Pulsetime pulsetime;
    const char* text;
  } rows[] = {{185, "185"}, {5.1, "5.1"},   {0.0, "0.0"},      {60.0, "60.0"},
              {0, "0"},     {0.25, "0.25"}, {1e16, "1e%2B16"}, {-1e-06, "-1e-06"}};
  for (const auto& row : rows) {
    EXPECT_EQ(HourloomClient::heartbeat_endpoint("b", row.pulsetime),
              std::string("buckets/b/heartbeat?pulsetime=") + row.text);
  }
}

class ClientTest : public ::testing::Test {
 protected:
  // Declared before the client, whose initializer asks for its port. Members are destroyed in
  // reverse order, so the client is also gone before its server.
  TestServer server;
  HourloomClient client{"client-test", true, "127.0.0.1", std::to_string(server.port())};
};

TEST_F(ClientTest, BucketsAndEventsRoundTrip) {
  EXPECT_EQ(client.get_info()["hostname"].get<std::string>().empty(), false);
  client.create_bucket("b1", "test.type");
  client.create_bucket("b1", "test.type");  // an existing bucket is fine
  const Json buckets = client.get_buckets();
  ASSERT_TRUE(buckets.contains("b1"));
  EXPECT_EQ(buckets["b1"]["type"], "test.type");
  EXPECT_EQ(buckets["b1"]["client"], "client-test");
  EXPECT_EQ(buckets["b1"]["hostname"], client.client_hostname());

  const Json a = Json::parse(R"({"n": 1})");
  const Json b = Json::parse(R"({"n": 2})");
  client.insert_event("b1", event_at("10:00:00", 5, a));
  client.insert_events("b1", {event_at("11:00:00", 5, b), event_at("12:00:00", 5, a)});

  const auto events = client.get_events("b1");
  ASSERT_EQ(events.size(), 3u);  // newest first
  EXPECT_EQ(events[0], event_at("12:00:00", 5, a));
  EXPECT_EQ(events[2], event_at("10:00:00", 5, a));
  EXPECT_EQ(client.get_events("b1", 1).size(), 1u);
  // A limit of -1 means no limit. The window from 10:30 to 11:30 leaves just the 11:00 event; the
  // count further down gives a start but no end, so it takes in 11:00 and 12:00.
  const auto middle = client.get_events("b1", -1, DateTime::parse("2024-03-01T10:30:00+00:00"),
                                        DateTime::parse("2024-03-01T11:30:00+00:00"));
  ASSERT_EQ(middle.size(), 1u);
  EXPECT_EQ(middle[0], event_at("11:00:00", 5, b));
  EXPECT_EQ(client.get_eventcount("b1"), 3);
  EXPECT_EQ(client.get_eventcount("b1", DateTime::parse("2024-03-01T10:30:00+00:00")), 2);

  // events[1] is the 11:00 event, fetched by the id the server gave it. Deleting it leaves those
  // of 10:00 and 12:00, which are the two that the export and the later import are expected to
  // hold.
  const auto fetched = client.get_event("b1", events[1].id());
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(*fetched, events[1]);
  client.delete_event("b1", events[1].id());
  EXPECT_EQ(client.get_eventcount("b1"), 2);

  const Json exported = client.export_bucket("b1");
  EXPECT_EQ(exported["buckets"]["b1"]["events"].size(), 2u);
  EXPECT_TRUE(client.export_all()["buckets"].contains("b1"));
  client.delete_bucket("b1", true);
  EXPECT_FALSE(client.get_buckets().contains("b1"));
  // Import takes the entry of a single bucket, not the whole exported document with its "buckets"
  // level. The export has to be made before the bucket is deleted.
  client.import_bucket(exported["buckets"]["b1"]);
  EXPECT_EQ(client.get_events("b1").size(), 2u);
}

TEST_F(ClientTest, HeartbeatsMergeOnTheServer) {
  client.create_bucket("hb", "os.hid.input");
  server.clear_requests();
  const Json data = Json::parse(R"({"presses": 0})");
  client.heartbeat("hb", event_at("10:00:00", 5, data), 5.1);
  // The first beat ends at 10:00:05, so this one starts 3 s later, within the pulsetime of 5.1,
  // and extends it to 10:00:13: 13 s in all. The next starts 17 s after that and becomes an event
  // of its own.
  client.heartbeat("hb", event_at("10:00:08", 5, data), 5.1);
  client.heartbeat("hb", event_at("10:00:30", 5, data), 5.1);
  const auto events = client.get_events("hb");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].duration(), 13s);
  EXPECT_EQ(server.requests()[0]["target"], "/api/0/buckets/hb/heartbeat?pulsetime=5.1");
}

TEST_F(ClientTest, SettingsRoundTrip) {
  // Must come before anything is set: a key the server does not know is answered with an error
  // status, not with null.
  EXPECT_THROW(client.get_setting("classes"), HttpStatusError);
  client.set_setting("classes", Json::parse(R"([{"name": ["Work"], "rule": {"type": "none"}}])"));
  client.set_setting("greeting", "hello");
  EXPECT_EQ(client.get_setting("classes")[0]["name"][0], "Work");
  EXPECT_EQ(client.get_setting("greeting"), "hello");
  EXPECT_EQ(client.get_setting()["greeting"], "hello");
}

TEST_F(ClientTest, SendsTheDocumentedWireForm) {
  client.create_bucket("w b?#", "t");
  client.create_bucket("x", "t");
  server.clear_requests();
  // Query values and path segments are escaped differently: a space is "+" in this query but "%20"
  // in the bucket id of the next call.
  client._get("buckets/x/events", {{"start", "2024-03-01T10:00:00+01:00"}, {"q", "a b&c"}});
  client.heartbeat("w b?#", event_at("10:00:00", 5, Json::parse(R"({"t": "caf\u00e9"})")), 185);
  client.delete_bucket("w b?#", true);
  // An absent limit leaves the parameter out altogether. The bucket does not exist, so the call
  // throws, but the request has been recorded by then and can still be checked.
  EXPECT_THROW(client.get_events("nope-but-fine", std::nullopt), HttpStatusError);
  const Json requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["target"],
            "/api/0/buckets/x/events?start=2024-03-01T10%3A00%3A00%2B01%3A00&q=a+b%26c");
  EXPECT_EQ(requests[1]["target"], "/api/0/buckets/w%20b%3F%23/heartbeat?pulsetime=185");
  EXPECT_EQ(requests[1]["headers"]["Content-type"], "application/json");
  EXPECT_EQ(requests[1]["headers"]["charset"], "utf-8");
  EXPECT_EQ(requests[1]["body"],
            R"({"id": null, "timestamp": "2024-03-01T10:00:00+00:00", "duration": 5.0, )"
            R"("data": {"t": "caf\u00e9"}})");
  EXPECT_EQ(requests[2]["method"], "DELETE");
  EXPECT_EQ(requests[2]["target"], "/api/0/buckets/w%20b%3F%23?force=1");
  // A DELETE carries an empty JSON object as its body, not an empty body.
  EXPECT_EQ(requests[2]["body"], "{}");
  EXPECT_EQ(requests[3]["target"], "/api/0/buckets/nope-but-fine/events");
  // With the default limit, "-1" is sent.
  EXPECT_THROW(client.get_events("missing"), HttpStatusError);
  EXPECT_EQ(server.requests().back()["target"], "/api/0/buckets/missing/events?limit=-1");
}

TEST_F(ClientTest, IdentifiersReachTheirOwnResource) {
  // Dots alone would be removed as dot segments; "/" and "%" must stay inside the id.
  const std::vector<std::string> ids = {".", "..", "a/b", "a%2Fb", "heartbeat"};
  // "a/b" and "a%2Fb" would fall together if the percent sign were not escaped too, and
  // "heartbeat" is also the last segment of the heartbeat address.
  for (const auto& id : ids) client.create_bucket(id, "t");
  const Json buckets = client.get_buckets();
  for (const auto& id : ids) EXPECT_TRUE(buckets.contains(id)) << id;
  server.clear_requests();
  for (std::size_t k = 0; k < ids.size(); ++k) {
    // Each id gets its own duration, 1 s for "." up to 5 s for "heartbeat", so a beat that landed
    // in another id's bucket shows up as a wrong length or a wrong number of events.
    client.heartbeat(ids[k], event_at("10:00:00", double(k + 1), Json::object()), 1e16);
  }
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const auto events = client.get_events(ids[k]);
    ASSERT_EQ(events.size(), 1u) << ids[k];
    EXPECT_EQ(events[0].duration(), std::chrono::seconds(k + 1)) << ids[k];
  }
  EXPECT_EQ(server.requests()[0]["target"], "/api/0/buckets/%2E/heartbeat?pulsetime=1e%2B16");
  EXPECT_EQ(server.requests()[1]["target"], "/api/0/buckets/%2E%2E/heartbeat?pulsetime=1e%2B16");
}

TEST_F(ClientTest, QueryBody) {
  // "a;" is no valid program, so the server refuses it; the body sent is what matters here.
  server.clear_requests();
  // The program is split at line breaks, so its final one yields the empty last entry in "query".
  // Each period is sent as start and end joined by a slash, with the offset it was given: the
  // second stays at +01:00 and is not converted to UTC.
  EXPECT_THROW(client.query("a;\nb;\n",
                            {{DateTime::parse("2024-03-01T04:00:00+00:00"),
                              DateTime::parse("2024-03-02T04:00:00+00:00")},
                             {DateTime::parse("2024-03-02T05:00:00+01:00"),
                              DateTime::parse("2024-03-03T05:00:00+01:00")}},
                            "summary", true),
               HttpStatusError);
  const Json request = server.requests().back();
  EXPECT_EQ(request["target"], "/api/0/query/?name=summary&cache=1");
  EXPECT_EQ(request["body"],
            R"({"timeperiods": ["2024-03-01T04:00:00+00:00/2024-03-02T04:00:00+00:00", )"
            R"("2024-03-02T05:00:00+01:00/2024-03-03T05:00:00+01:00"], )"
            R"("query": ["a;", "b;", ""]})");
}

TEST_F(ClientTest, StatusErrorsLogTwoWarningsThenRaise) {
  LogCapture log;
  // A 404 for a single event becomes an empty result instead of an exception, yet both warnings
  // are still logged.
  EXPECT_EQ(client.get_event("nothing-here", 1), std::nullopt);
  EXPECT_EQ(log.count("404 Client Error"), 1);
  EXPECT_EQ(log.count("Error message received: {\"message\": \"There's no bucket named"), 1);

  client.create_bucket("b", "t");
  server.inject_status(500, 1, "/info");
  // Drops the lines logged for the 404, so that the count of two at the end covers the failed
  // get_info() alone.
  log.clear();
  try {
    client.get_info();
    FAIL() << "no error for a 500";
  } catch (const HttpStatusError& error) {
    EXPECT_EQ(error.status(), 500);
    EXPECT_EQ(Json::parse(error.body())["message"], "Injected failure");
  }
  EXPECT_EQ(log.count("500 Server Error: Internal Server Error for url: " + server.url() +
                      "/api/0/info"),
            1);
  EXPECT_EQ(log.count("Error message received: {\"message\": \"Injected failure\"}"), 1);
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST(ClientErrors, NoServerIsConnectErrorAndQueryChecksComeFirst) {
  // Nothing listens on this port, so any request that is really sent ends in a ConnectError. That
  // is how the checks below tell a refusal made before sending from one made after.
  HourloomClient client("no-server", true, "127.0.0.1",
                        std::to_string(hl_testsupport::free_port()));
  EXPECT_THROW(client.get_info(), ConnectError);
  EXPECT_THROW(client.heartbeat("b", event_at("10:00:00", 1, Json::object()), 1), ConnectError);

  const TimePeriod zoned{DateTime::parse("2024-03-01T04:00:00+00:00"),
                         DateTime::parse("2024-03-02T04:00:00+00:00")};
  const TimePeriod zoneless_end{DateTime::parse("2024-03-01T04:00:00+00:00"),
                                DateTime::parse("2024-03-02T04:00:00")};
  // Gives the text of a std::invalid_argument and marks any other exception. ConnectError derives
  // from std::runtime_error, so a query that was sent too early comes back as "wrong error: ...".
  const auto message = [&](auto&& call) -> std::string {
    try {
      call();
    } catch (const std::invalid_argument& error) {
      return error.what();
    } catch (const std::exception& error) {
      return std::string("wrong error: ") + error.what();
    }
    return "no error";
  };
  // The period is faulty as well, since its end has no timezone, so this also fixes the order: the
  // missing name is reported before the periods are looked at.
  EXPECT_EQ(message([&] { client.query("x;", {zoneless_end}, std::nullopt, true); }),
            "You are not allowed to do caching without a query name");
  // The faulty period comes second and only its end lacks a timezone, so checking just the first
  // period or just the starts would miss it.
  EXPECT_EQ(message([&] { client.query("x;", {zoned, zoneless_end}); }),
            "start/stop needs to have a timezone set");
  EXPECT_THROW(client.query("x;", {zoned}), ConnectError);  // valid arguments do get sent
}

// One client is shared by four threads without a lock around it; in http.cpp, perform() keeps a
// separate connection for each thread. The 4 x 25 inserts share one timestamp and differ in their
// data, and all 100 must be stored as separate events.
TEST_F(ClientTest, ConcurrentCallsFromSeveralThreads) {
  client.create_bucket("c", "t");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        try {
          client.insert_event("c", event_at("10:00:00", 1, Json{{"t", t}, {"i", i}}));
          client.get_info();
        } catch (const std::exception&) {
          // An exception leaving a thread's function would end the whole test program, so failures
          // are counted here and checked after the join. The counter is atomic because several
          // threads may raise it at once.
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(client.get_eventcount("c"), 100);
}

}  // namespace
}  // namespace hl_client
