#include "hl_client/http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cstring>
#include <optional>

#include "hl_client/errors.hpp"
#include "hl_core/per_thread.hpp"

namespace hl_client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

struct Url {
  std::string host;
  std::string port;
  std::string target;  // path and query
};

// "http://host[:port]/target"; IPv6 hosts in brackets.
Url parse_url(const std::string& method, const std::string& url) {
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0) {
    throw RequestError(fmt::format("{} {} failed: only http:// is supported (the server is "
                                   "reached on the local machine)",
                                   method, url));
  }
  const auto slash = url.find('/', scheme.size());
  const std::string authority = url.substr(scheme.size(), slash - scheme.size());
  Url parsed;
  parsed.target = slash == std::string::npos ? "/" : url.substr(slash);
  std::string::size_type colon;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    parsed.host = authority.substr(1, close - 1);
    colon = authority.find(':', close);
  } else {
    colon = authority.rfind(':');
    parsed.host = authority.substr(0, colon);
  }
  parsed.port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
  if (parsed.host.empty()) throw RequestError(fmt::format("{} {} failed: no host", method, url));
  return parsed;
}

// The connection this thread keeps to the server it last talked to, with the event loop that
// runs its operations on this thread.
struct KeptConnection {
  asio::io_context context{1};
  tcp::socket socket{context};
  beast::flat_buffer buffer;
  std::string host;
  std::string port;

  void close() {
    error_code ignored;
    socket.close(ignored);
    buffer.clear();
  }

  // A kept connection is only used again while it is quiet: bytes waiting on it (a reply
  // nobody asked for) would be read as the answer to the next request. (One the server closed
  // meanwhile shows when nothing comes back, and is replaced then.)
  bool quiet() {
    error_code ec;
    return buffer.size() == 0 && socket.available(ec) == 0 && !ec;
  }
};

KeptConnection& thread_connection() { return hl_core::per_thread<KeptConnection>(); }

thread_local const std::atomic<bool>* thread_abort_flag = nullptr;

enum class Outcome { kDone, kTimedOut, kAborted };

// Runs the connection's operation until it completes, the deadline passes or the abort flag
// is set; in the last two cases the connection is closed, which ends the operation.
Outcome drive(KeptConnection& connection, const bool& done, Clock::time_point deadline,
              const std::atomic<bool>* abort) {
  connection.context.restart();
  // Checked this often for the abort flag: a stopping program waits no longer than this.
  constexpr auto kSlice = std::chrono::milliseconds(100);
  Outcome outcome = Outcome::kDone;
  while (!done) {
    const auto now = Clock::now();
    if (abort != nullptr && abort->load()) {
      outcome = Outcome::kAborted;
    } else if (now >= deadline) {
      outcome = Outcome::kTimedOut;
    } else {
      connection.context.run_one_until(std::min(deadline, now + kSlice));
      continue;
    }
    connection.close();
    connection.context.restart();
    connection.context.run();  // the cancelled operation's handler
    break;
  }
  return outcome;
}

// Waits until the connection can be read (or written), the deadline passes or the abort flag
// is set. The socket operations themselves are non-blocking, so the request path needs no
// event loop: a send, a wait and a receive per request.
Outcome wait_ready(KeptConnection& connection, bool for_read, Clock::time_point deadline,
                   const std::atomic<bool>* abort) {
  constexpr auto kSlice = std::chrono::milliseconds(100);
  while (true) {
    if (abort != nullptr && abort->load()) return Outcome::kAborted;
    const auto now = Clock::now();
    if (now >= deadline) return Outcome::kTimedOut;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    const int wait_ms = static_cast<int>(std::min(left, kSlice).count());
    error_code ec;
    // Asio's own portable poll (poll here, select on Windows).
    const int ready =
        for_read
            ? asio::detail::socket_ops::poll_read(connection.socket.native_handle(), 0, wait_ms, ec)
            : asio::detail::socket_ops::poll_write(connection.socket.native_handle(), 0, wait_ms,
                                                   ec);
    // Ready, or a failure that the next operation reports.
    if (ready != 0) return Outcome::kDone;
  }
}

std::string host_header(const Url& url) {
  const bool v6 = url.host.find(':') != std::string::npos;
  return (v6 ? "[" + url.host + "]" : url.host) + ":" + url.port;
}

std::string seconds_text(std::chrono::milliseconds span) {
  return fmt::format("{:g} s", std::chrono::duration<double>(span).count());
}

class Exchange {
 public:
  Exchange(const HttpRequest& request, const Url& url, KeptConnection& connection,
           const std::atomic<bool>* abort)
      : request_(request), url_(url), connection_(connection), abort_(abort),
        deadline_(Clock::now() + request.request_limit) {}

  HttpResponse run() {
    if (connection_.socket.is_open() &&
        (connection_.host != url_.host || connection_.port != url_.port ||
         !connection_.quiet())) {
      connection_.close();
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool reused = connection_.socket.is_open();
      if (!reused) connect();
      if (auto response = exchange(reused)) return *response;
    }
    fail<RequestError>("the server closed the connection");
  }

 private:
  template <class Error>
  [[noreturn]] void fail(const std::string& what) {
    throw Error(fmt::format("{} {} failed: {}", request_.method, request_.url, what));
  }

  [[noreturn]] void fail_outcome(Outcome outcome, const std::string& timed_out) {
    if (outcome == Outcome::kAborted) fail<RequestAborted>("Operation was aborted");
    fail<RequestError>(timed_out);
  }

  tcp::resolver::results_type resolve() {
    error_code ec;
    const auto address = asio::ip::make_address(url_.host, ec);
    unsigned long port = 0;
    const bool numeric_port = !url_.port.empty() &&
                              std::all_of(url_.port.begin(), url_.port.end(),
                                          [](unsigned char c) { return std::isdigit(c); }) &&
                              (port = std::strtoul(url_.port.c_str(), nullptr, 10)) <= 65535;
    if (!ec && numeric_port) {
      return tcp::resolver::results_type::create(
          tcp::endpoint(address, static_cast<unsigned short>(port)), url_.host, url_.port);
    }
    tcp::resolver resolver(connection_.context);
    auto found = resolver.resolve(url_.host, url_.port, ec);
    if (ec) {
      fail<ConnectError>(fmt::format("Could not resolve host: {} ({})", url_.host, ec.message()));
    }
    return found;
  }

  void connect() {
    connection_.close();
    const auto endpoints = resolve();
    bool done = false;
    error_code result;
    asio::async_connect(connection_.socket, endpoints,
                        [&](const error_code& ec, const tcp::endpoint&) {
                          result = ec;
                          done = true;
                        });
    const auto limit = std::min(deadline_, Clock::now() + request_.connect_limit);
    const Outcome outcome = drive(connection_, done, limit, abort_);
    const std::string where = fmt::format("Failed to connect to {} port {}", url_.host, url_.port);
    if (outcome == Outcome::kAborted) fail<RequestAborted>("Operation was aborted");
    if (outcome == Outcome::kTimedOut) {
      fail<ConnectError>(fmt::format("{}: Connection timed out after {} ms", where,
                                     request_.connect_limit.count()));
    }
    if (result) {
      connection_.close();
      fail<ConnectError>(fmt::format("{}: {}", where, result.message()));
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

  // Absent when a kept connection turned out to be closed before anything came back (to be
  // tried once more on a new one).
  std::optional<HttpResponse> exchange(bool reused) {
    const std::string timed_out =
        fmt::format("no complete reply within {}", seconds_text(request_.request_limit));
    auto out = message();
    http::request_serializer<http::string_body> serializer(out);
    error_code result;
    while (!serializer.is_done()) {
      http::write_some(connection_.socket, serializer, result);
      if (result == asio::error::would_block) {
        const Outcome outcome = wait_ready(connection_, false, deadline_, abort_);
        if (outcome != Outcome::kDone) {
          connection_.close();
          fail_outcome(outcome, timed_out);
        }
        continue;
      }
      if (result) {
        connection_.close();
        if (reused) return std::nullopt;
        fail<RequestError>("Send failure: " + result.message());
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
          const Outcome outcome = wait_ready(connection_, true, deadline_, abort_);
          if (outcome != Outcome::kDone) {
            connection_.close();
            fail_outcome(outcome, timed_out);
          }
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
        const bool nothing_came = result == http::error::end_of_stream ||
                                  ((result == asio::error::connection_reset ||
                                    result == asio::error::eof) &&
                                   !parser.got_some());
        connection_.close();
        if (reused && nothing_came) return std::nullopt;
        if (result == http::error::end_of_stream || result == http::error::partial_message ||
            result == asio::error::eof || result == asio::error::connection_reset) {
          fail<RequestError>("Connection closed before the whole reply came: " +
                             result.message());
        }
        fail<RequestError>("Invalid reply: " + result.message());
      }
      const auto& reply = parser.get();
      const unsigned status = reply.result_int();
      if (status < 100 || status > 599) {
        connection_.close();
        fail<RequestError>(fmt::format("Invalid reply: status {}", status));
      }
      // Interim replies ("100 Continue") come before the real one.
      if (status < 200) continue;
      const bool keep = parser.keep_alive() && connection_.buffer.size() == 0;
      HttpResponse response{static_cast<long>(status), std::string(reply.reason()),
                            std::move(parser.release().body())};
      if (!keep) connection_.close();
      return response;
    }
  }

  const HttpRequest& request_;
  const Url& url_;
  KeptConnection& connection_;
  const std::atomic<bool>* abort_;
  Clock::time_point deadline_;
};

std::string percent_encode(const std::string& text, const char* keep, bool space_as_plus) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || (c != '\0' && std::strchr(keep, c) != nullptr)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && space_as_plus) {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

void set_thread_abort_flag(const std::atomic<bool>* flag) { thread_abort_flag = flag; }

HttpResponse perform(const HttpRequest& request) {
  const Url url = parse_url(request.method, request.url);
  if (http::string_to_verb(request.method) == http::verb::unknown) {
    throw RequestError(fmt::format("{} {} failed: unknown method", request.method, request.url));
  }
  const std::atomic<bool>* abort = request.abort ? request.abort : thread_abort_flag;
  return Exchange(request, url, thread_connection(), abort).run();
}

std::string form_encode(const std::string& text) { return percent_encode(text, "-._~", true); }

std::string path_decode(const std::string& text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string path_encode(const std::string& text) {
  // "." and ".." would be removed as dot segments on the way (by the server), so the
  // request would reach the parent resource.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return percent_encode(text, "-._~!$&'()*+,;=:@", false);
}

}  // namespace hl_client
