#include "hl_client/http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "hl_client/errors.hpp"
#include "hl_client/socket_wait.hpp"
#include "hl_core/per_thread.hpp"

namespace hl_client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// The connection this thread keeps to the server it last talked to. Only the connection is
// made through the event loop; requests and replies go through the socket without blocking,
// with a wait for it between, so that no operation is ever left pending in the loop: under
// Wine, a cancelled pending operation can hold the loop, and the thread's end, for minutes.
struct KeptConnection {
  asio::io_context context{1};
  tcp::socket socket{context};
  beast::flat_buffer buffer;
  std::string host;
  std::string port;

  bool open() { return socket.is_open(); }

  void close() {
    error_code ignored;
    socket.close(ignored);
    buffer.clear();
  }

  // A kept connection is used again only while it is quiet and open: bytes waiting on it (a
  // reply nobody asked for) would be read as the answer to the next request, and one the
  // server closed meanwhile would take the request and drop it. A peek tells both without
  // taking anything (the socket does not block).
  bool still_usable() {
    if (buffer.size() != 0) return false;
    error_code ec;
    char byte = 0;
    const std::size_t peeked =
        socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
    return peeked == 0 && ec == asio::error::would_block;
  }
};

KeptConnection& thread_connection() { return hl_core::per_thread<KeptConnection>(); }

// Runs the connection's pending connect until it completes, the deadline passes or a stop is
// requested; in the last two cases the socket is closed, which ends the connect. A stop posts a
// handler that wakes the loop at once.
SocketWait drive(KeptConnection& connection, const bool& done, Clock::time_point deadline,
              hl_core::StopToken stop) {
  connection.context.restart();
  asio::io_context& context = connection.context;
  hl_core::StopCallback wake(stop, [&context] { asio::post(context, [] {}); });
  while (!done) {
    const bool stopping = stop.stop_requested();
    if (!stopping && Clock::now() < deadline) {
      connection.context.run_one_until(deadline);
      continue;
    }
    connection.close();
    connection.context.restart();
    connection.context.run();  // the cancelled connect's handler, and a stop's
    return stopping ? SocketWait::kStopped : SocketWait::kTimedOut;
  }
  return SocketWait::kReady;
}

// Waits until the socket can be read (or written), the deadline passes or a stop is
// requested.
SocketWait wait_ready(KeptConnection& connection, bool for_read, Clock::time_point deadline,
                      hl_core::StopToken stop) {
  return wait_socket(static_cast<std::uintptr_t>(connection.socket.native_handle()), for_read,
                     deadline, std::move(stop));
}

// A name lookup cannot be cancelled, and one that hangs (a resolver that does not answer)
// would hold the request past its limit and a stopping program past its stop: it runs on a
// thread of its own that is left behind when the wait ends first.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  error_code result;
  tcp::resolver::results_type endpoints;
};

enum class LookupEnd { kDone, kStopped, kTimedOut };

LookupEnd look_up(const std::string& host, const std::string& port, Clock::time_point deadline,
                  hl_core::StopToken stop, tcp::resolver::results_type& endpoints,
                  error_code& result) {
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host, port] {
    asio::io_context context;
    tcp::resolver resolver(context);
    error_code ec;
    auto found = resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
    std::lock_guard lock(lookup->mutex);
    lookup->endpoints = std::move(found);
    lookup->result = ec;
    lookup->done = true;
    lookup->done_changed.notify_all();
  }).detach();
  const hl_core::StopCallback wake(stop, [&lookup] {
    { std::lock_guard lock(lookup->mutex); }
    lookup->done_changed.notify_all();
  });
  std::unique_lock lock(lookup->mutex);
  lookup->done_changed.wait_until(lock, deadline,
                                  [&] { return lookup->done || stop.stop_requested(); });
  if (!lookup->done) {
    return stop.stop_requested() ? LookupEnd::kStopped : LookupEnd::kTimedOut;
  }
  endpoints = lookup->endpoints;
  result = lookup->result;
  return LookupEnd::kDone;
}

std::string host_header(const Url& url) {
  const bool v6 = url.host.find(':') != std::string::npos;
  return (v6 ? "[" + url.host + "]" : url.host) + ":" + url.port;
}

std::string seconds_text(std::chrono::milliseconds span) {
  return fmt::format("{:g} s", std::chrono::duration<double>(span).count());
}

bool closed_early(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe;
}

class Exchange {
 public:
  Exchange(const HttpRequest& request, const Url& url, KeptConnection& connection)
      : request_(request), url_(url), connection_(connection),
        deadline_(Clock::now() + request.request_limit) {}

  HttpResponse run() {
    if (connection_.open() && (connection_.host != url_.host || connection_.port != url_.port ||
                               !connection_.still_usable())) {
      connection_.close();
    }
    // Sent again only when nothing can have come of it: a GET changes nothing on the server.
    const bool idempotent = request_.method == "GET";
    for (int attempt = 0;; ++attempt) {
      const bool reused = connection_.open();
      if (!reused) connect();
      if (auto response = exchange(reused && idempotent && attempt == 0)) return *response;
    }
  }

 private:
  template <class Error>
  [[noreturn]] void fail(const std::string& what, bool may_have_arrived) {
    throw Error(fmt::format("{} {} failed: {}", request_.method, request_.url, what),
                may_have_arrived);
  }
  [[noreturn]] void fail_connect(const std::string& what) {
    throw ConnectError(fmt::format("{} {} failed: {}", request_.method, request_.url, what));
  }

  tcp::resolver::results_type resolve(Clock::time_point limit) {
    const auto port = static_cast<unsigned short>(std::stoul(url_.port));
    error_code ec;
    const auto address = asio::ip::make_address(url_.host, ec);
    if (!ec) {
      return tcp::resolver::results_type::create(tcp::endpoint(address, port), url_.host,
                                                 url_.port);
    }
    tcp::resolver::results_type found;
    switch (look_up(url_.host, url_.port, limit, request_.stop, found, ec)) {
      case LookupEnd::kStopped:
        fail<RequestAborted>("Operation was aborted", false);
      case LookupEnd::kTimedOut:
        fail_connect(fmt::format("Could not resolve host: {} (no answer within {})", url_.host,
                                 seconds_text(request_.connect_limit)));
      case LookupEnd::kDone:
        break;
    }
    if (ec) fail_connect(fmt::format("Could not resolve host: {} ({})", url_.host, ec.message()));
    return found;
  }

  void connect() {
    connection_.close();
    const auto limit = std::min(deadline_, Clock::now() + request_.connect_limit);
    const auto endpoints = resolve(limit);
    bool done = false;
    error_code result;
    asio::async_connect(connection_.socket, endpoints,
                        [&](const error_code& ec, const tcp::endpoint&) {
                          result = ec;
                          done = true;
                        });
    const SocketWait outcome = drive(connection_, done, limit, request_.stop);
    const std::string where = fmt::format("Failed to connect to {} port {}", url_.host, url_.port);
    if (outcome == SocketWait::kStopped) fail<RequestAborted>("Operation was aborted", false);
    if (outcome == SocketWait::kTimedOut) {
      fail_connect(fmt::format("{}: Connection timed out after {} ms", where,
                               request_.connect_limit.count()));
    }
    if (result) {
      connection_.close();
      fail_connect(fmt::format("{}: {}", where, result.message()));
    }
    // Small requests and replies go out at once.
    error_code ignored;
    connection_.socket.set_option(tcp::no_delay(true), ignored);
    connection_.socket.non_blocking(true, ignored);
    connection_.host = url_.host;
    connection_.port = url_.port;
  }

  http::request<http::string_body> message() const {
    http::request<http::string_body> out{http::string_to_verb(request_.method), url_.target,
                                         11};
    out.set(http::field::host, host_header(url_));
    out.set(http::field::accept, "*/*");
    for (const auto& [name, value] : request_.headers) out.set(name, value);
    if (request_.method != "GET" || !request_.body.empty()) {
      out.body() = request_.body;
      out.content_length(request_.body.size());
    }
    return out;
  }

  [[noreturn]] void fail_waiting(SocketWait outcome, const std::string& timed_out) {
    connection_.close();
    if (outcome == SocketWait::kStopped) fail<RequestAborted>("Operation was aborted", true);
    fail<RequestError>(timed_out, true);
  }

  // Absent when `may_retry` and the kept connection turned out to be closed before anything
  // came back.
  std::optional<HttpResponse> exchange(bool may_retry) {
    const std::string timed_out =
        fmt::format("no complete reply within {}", seconds_text(request_.request_limit));
    auto out = message();
    http::request_serializer<http::string_body> serializer(out);
    error_code result;
    while (!serializer.is_done()) {
      http::write_some(connection_.socket, serializer, result);
      if (result == asio::error::would_block) {
        const SocketWait outcome = wait_ready(connection_, false, deadline_, request_.stop);
        if (outcome != SocketWait::kReady) fail_waiting(outcome, timed_out);
        result = {};
        continue;
      }
      if (result) {
        connection_.close();
        if (may_retry && closed_early(result)) return std::nullopt;
        fail<RequestError>("Send failure: " + result.message(), true);
      }
    }
    while (true) {
      http::response_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(kBodyLimit);
      // Nothing of this reply is here yet (a kept connection holds no unread bytes).
      bool wait = connection_.buffer.size() == 0;
      while (!parser.is_done()) {
        if (wait) {
          const SocketWait outcome = wait_ready(connection_, true, deadline_, request_.stop);
          if (outcome != SocketWait::kReady) fail_waiting(outcome, timed_out);
        }
        http::read_some(connection_.socket, connection_.buffer, parser, result);
        if (result == asio::error::would_block) {
          result = {};
          wait = true;
          continue;
        }
        if (result) break;
        // With every byte read parsed, the rest is still on its way: wait for it rather than
        // ask the socket in vain.
        wait = connection_.buffer.size() == 0;
      }
      if (result) {
        connection_.close();
        const bool nothing_came = result == http::error::end_of_stream ||
                                  (closed_early(result) && !parser.got_some());
        if (may_retry && nothing_came) return std::nullopt;
        if (closed_early(result)) {
          fail<RequestError>("Connection closed before the whole reply came: " + result.message(),
                             true);
        }
        fail<RequestError>("Invalid reply: " + result.message(), true);
      }
      const auto& reply = parser.get();
      const unsigned status = reply.result_int();
      if (status < 100 || status > 599) {
        connection_.close();
        fail<RequestError>(fmt::format("Invalid reply: status {}", status), true);
      }
      // Interim replies ("100 Continue") come before the real one.
      if (status < 200) continue;
      const bool keep = parser.keep_alive() && connection_.buffer.size() == 0;
      HttpResponse response{static_cast<long>(status), std::string(reply.reason()), {},
                            std::string(reply[http::field::retry_after])};
      response.body = std::move(parser.release().body());
      if (!keep) connection_.close();
      return response;
    }
  }

  const HttpRequest& request_;
  const Url& url_;
  KeptConnection& connection_;
  Clock::time_point deadline_;
};

}  // namespace

HttpResponse perform(const HttpRequest& request) {
  if (http::string_to_verb(request.method) == http::verb::unknown) {
    throw RequestError(fmt::format("{} {} failed: unknown method", request.method, request.url));
  }
  Url url;
  try {
    url = parse_url(request.url);
  } catch (const std::invalid_argument& error) {
    throw RequestError(fmt::format("{} {} failed: {}", request.method, request.url, error.what()));
  }
  return Exchange(request, url, thread_connection()).run();
}

}  // namespace hl_client
