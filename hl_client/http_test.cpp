// The HTTP layer against servers that answer wrongly, late or never.
#include "hl_client/http.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "hl_client/client.hpp"
#include "hl_client/errors.hpp"
#include "testsupport/canned_server.hpp"
#include "testsupport/wait.hpp"

namespace hl_client {
namespace {

using namespace std::chrono_literals;
using hl_core::Event;
using hl_testsupport::CannedServer;



// Turns the result of a request into one string, so that a test can check the kind of error and
// its message in a single comparison. Any other exception type passes through and fails the test.
std::string outcome_of(const HttpRequest& request) {
  try {
    const HttpResponse response = perform(request);
    return "ok " + std::to_string(response.status) + " " + response.body;
  } catch (const ConnectError& error) {
    return std::string("ConnectError: ") + error.what();
  } catch (const RequestAborted& error) {
    return std::string("RequestAborted: ") + error.what();
  } catch (const RequestError& error) {
    return std::string("RequestError: ") + error.what();
  }
}

TEST(HttpBrokenReplies, EachIsARequestErrorAndTheQueueKeepsTheHeartbeat) {
  const struct {
    const char* name;
    std::string reply;
    std::string error;  // what the message holds after "failed: "
  } rows[] = {
      {"status not a number", "HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n", "Invalid reply"},
      {"negative status", "HTTP/1.1 -500 Oops\r\nContent-Length: 0\r\n\r\n", "Invalid reply"},
      {"two-digit status", "HTTP/1.1 99 Low\r\nContent-Length: 0\r\n\r\n", "Invalid reply"},
      {"status above 599", "HTTP/1.1 700 High\r\nContent-Length: 0\r\n\r\n", "Invalid reply"},
      {"chunk size not hex",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
       "Invalid reply"},
      {"chunk not ended by CRLF",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n",
       "Invalid reply"},
      {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", "Invalid reply"},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nhello",
       "Invalid reply"},
      {"header line above the limit",
       "HTTP/1.1 200 OK\r\nX-Big: " + std::string(128 * 1024, 'a') +
           "\r\nContent-Length: 0\r\n\r\n",
       "Invalid reply"},
      {"not HTTP at all", "SSH-2.0-OpenSSH\r\n\r\n", "Invalid reply"},
  };
  for (const auto& row : rows) {
    CannedServer server(row.reply);
    const std::string outcome = outcome_of({"GET", server.url() + "/api/0/info"});
    EXPECT_EQ(outcome.rfind("RequestError: GET " + server.url() + "/api/0/info failed: " +
                                row.error,
                            0),
              0u)
        << row.name << ": " << outcome.substr(0, 200);
  }
  // Through the queue: not one of them counts as delivered.
  CannedServer server(rows[0].reply);
  HourloomClient client("broken-replies", true, "127.0.0.1", std::to_string(server.port()));
  client.connect();
  client.heartbeat("b", Event(nullptr, "2024-03-01T00:00:00+00:00", 1, {{"v", 1}}), 0, true);
  client.flush();
  hl_testsupport::eventually([&] { return server.requests() >= 2; }, 10s);
  client.disconnect();
  EXPECT_GE(server.requests(), 2);
  EXPECT_EQ(client.request_queue().size(), 1);
}

TEST(HttpBrokenReplies, CutShortAndLateReplies) {
  {  // the body ends before its length
    CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true);
    EXPECT_EQ(outcome_of({"GET", server.url() + "/x"}),
              "RequestError: GET " + server.url() +
                  "/x failed: Connection closed before the whole reply came: partial message");
  }
  {  // headers that never end, then silence: the request's deadline
    CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n");
    HttpRequest request{"GET", server.url() + "/x"};
    request.request_limit = 300ms;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome_of(request),
              "RequestError: GET " + server.url() + "/x failed: no complete reply within 0.3 s");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  }
  {  // a server that never answers, cut off by a stop from another thread
    CannedServer server(std::nullopt);
    hl_core::StopSource stop;
    std::thread stopper([&] {
      std::this_thread::sleep_for(200ms);
      stop.request_stop();
    });
    HttpRequest request{"POST", server.url() + "/x", {}, "{}", stop.get_token()};
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome_of(request),
              "RequestAborted: POST " + server.url() + "/x failed: Operation was aborted");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    stopper.join();
  }
  {  // nobody listens
    int port = 0;
    { CannedServer gone(std::nullopt); port = gone.port(); }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
    EXPECT_EQ(outcome_of({"GET", url}).rfind("ConnectError: GET " + url +
                                                 " failed: Failed to connect to 127.0.0.1 port " +
                                                 std::to_string(port) + ": ",
                                             0),
              0u);
  }
}

TEST(HttpKeptConnection, AReplyNobodyAskedForIsNeverTakenAsTheNextAnswer) {
  // Each request gets its answer followed by a stray one on the same connection.
  CannedServer server(
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst"
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstray");
  // Content-Length 5 ends the answer after "first"; the stray reply stays unread on the
  // connection.
  EXPECT_EQ(outcome_of({"GET", server.url() + "/a"}), "ok 200 first");
  std::this_thread::sleep_for(50ms);  // the stray reply has surely arrived
  // Reading the leftover bytes as the answer would give "ok 200 stray" here.
  EXPECT_EQ(outcome_of({"GET", server.url() + "/b"}), "ok 200 first");
  // Exactly two: giving up the kept connection must not send a request twice.
  EXPECT_EQ(server.requests(), 2);
}

TEST(HttpKeptConnection, InterimRepliesAreSkipped) {
  CannedServer server(
      "HTTP/1.1 100 Continue\r\n\r\n"
      "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok");
  // Repeated on one thread, so that a kept connection can be reused and anything left over from
  // one round would show in the next.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(outcome_of({"POST", server.url() + "/c", {}, "{}"}), "ok 201 ok");
  }
  EXPECT_EQ(server.requests(), 3);
}

}  // namespace
}  // namespace hl_client
