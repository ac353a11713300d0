#include "hl_client/http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "hl_client/errors.hpp"
#include "hl_client/socket.hpp"

namespace hl_client {
namespace {

using detail::Socket;
using detail::SocketStatus;

constexpr auto kConnectLimit = std::chrono::seconds(10);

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

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The connection this thread keeps to the server it last talked to.
struct KeptConnection {
  Socket socket;
  std::string host;
  std::string port;
};

KeptConnection& thread_connection() {
  thread_local KeptConnection connection;
  return connection;
}

thread_local const std::atomic<bool>* thread_abort_flag = nullptr;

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

// A reply read from the connection. `fresh_failure` tells a connection the server had closed
// while it sat idle (nothing came back at all) from a failure within a reply.
struct Reader {
  Socket& socket;
  const std::atomic<bool>* abort;
  std::string buffer;
  std::size_t used = 0;
  std::string error;

  SocketStatus more() {
    if (used > 0) {
      buffer.erase(0, used);
      used = 0;
    }
    return socket.receive(buffer, abort, error);
  }
  std::optional<std::string> line(SocketStatus& status) {
    while (true) {
      const auto end = buffer.find("\r\n", used);
      if (end != std::string::npos) {
        std::string text = buffer.substr(used, end - used);
        used = end + 2;
        return text;
      }
      if ((status = more()) != SocketStatus::kOk) return std::nullopt;
    }
  }
  bool take(std::size_t count, std::string& out, SocketStatus& status) {
    while (buffer.size() - used < count) {
      if ((status = more()) != SocketStatus::kOk) return false;
    }
    out.append(buffer, used, count);
    used += count;
    return true;
  }
};

[[noreturn]] void fail(const HttpRequest& request, SocketStatus status, const std::string& error) {
  const std::string message = fmt::format("{} {} failed: {}", request.method, request.url, error);
  if (status == SocketStatus::kAborted) throw RequestAborted(message);
  if (status == SocketStatus::kRefused || status == SocketStatus::kTimedOut ||
      status == SocketStatus::kUnresolved) {
    throw ConnectError(message);
  }
  throw RequestError(message);
}

std::string request_text(const HttpRequest& request, const Url& url) {
  std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: {}:{}\r\nAccept: */*\r\n",
                                 request.method, url.target,
                                 url.host.find(':') != std::string::npos ? "[" + url.host + "]"
                                                                        : url.host,
                                 url.port);
  for (const auto& [name, value] : request.headers) text += name + ": " + value + "\r\n";
  if (request.method != "GET" || !request.body.empty()) {
    text += fmt::format("Content-Length: {}\r\n", request.body.size());
  }
  text += "\r\n";
  text += request.body;
  return text;
}

// Sends the request on `connection` and reads the reply. Returns absent when a kept
// connection turned out to be closed before anything came back (to be tried once more on a
// new one).
std::optional<HttpResponse> exchange(const HttpRequest& request, const Url& url,
                                     KeptConnection& connection, bool reused,
                                     const std::atomic<bool>* abort) {
  std::string error;
  SocketStatus status = connection.socket.send_all(request_text(request, url), error);
  if (status != SocketStatus::kOk) {
    connection.socket.close();
    if (reused && status == SocketStatus::kClosed) return std::nullopt;
    fail(request, status, error);
  }
  Reader reader{connection.socket, abort, {}, 0, {}};
  HttpResponse response;
  std::optional<std::string> status_line;
  // Interim replies ("100 Continue") come before the real one.
  do {
    status_line = reader.line(status);
    if (!status_line) {
      connection.socket.close();
      if (reused && status == SocketStatus::kClosed && reader.buffer.empty()) return std::nullopt;
      fail(request, status, reader.error);
    }
    const auto first = status_line->find(' ');
    const auto second = first == std::string::npos ? first : status_line->find(' ', first + 1);
    if (status_line->rfind("HTTP/", 0) != 0 || first == std::string::npos) {
      connection.socket.close();
      fail(request, SocketStatus::kFailed, "Invalid status line: " + *status_line);
    }
    response.status = std::strtol(status_line->c_str() + first + 1, nullptr, 10);
    response.reason = second == std::string::npos ? "" : status_line->substr(second + 1);
    std::optional<std::string> header;
    std::optional<std::size_t> length;
    bool chunked = false;
    bool close = status_line->rfind("HTTP/1.0", 0) == 0;
    while ((header = reader.line(status)) && !header->empty()) {
      const auto colon = header->find(':');
      if (colon == std::string::npos) continue;
      const std::string name = lower(header->substr(0, colon));
      std::string value = header->substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      if (name == "content-length") length = std::strtoull(value.c_str(), nullptr, 10);
      if (name == "transfer-encoding" && lower(value).find("chunked") != std::string::npos) {
        chunked = true;
      }
      if (name == "connection") close = lower(value) == "close";
    }
    if (!header) {
      connection.socket.close();
      fail(request, status, reader.error);
    }
    if (response.status >= 100 && response.status < 200) continue;
    const bool no_body = response.status == 204 || response.status == 304;
    bool complete = true;
    if (no_body) {
    } else if (chunked) {
      while (true) {
        const auto size_line = reader.line(status);
        if (!size_line) {
          complete = false;
          break;
        }
        const std::size_t size = std::strtoull(size_line->c_str(), nullptr, 16);
        if (size == 0) {
          while (const auto trailer = reader.line(status)) {
            if (trailer->empty()) break;
          }
          break;
        }
        std::string crlf;
        if (!reader.take(size, response.body, status) || !reader.take(2, crlf, status)) {
          complete = false;
          break;
        }
      }
    } else if (length) {
      complete = reader.take(*length, response.body, status);
    } else {
      // No length: the body runs to the end of the connection.
      close = true;
      response.body = reader.buffer.substr(reader.used);
      reader.used = reader.buffer.size();
      while ((status = reader.more()) == SocketStatus::kOk) {
        response.body += reader.buffer;
        reader.used = reader.buffer.size();
      }
      complete = status == SocketStatus::kClosed;
    }
    if (!complete) {
      connection.socket.close();
      fail(request, status == SocketStatus::kClosed ? SocketStatus::kFailed : status,
           reader.error.empty() ? "Transferred a partial file" : reader.error);
    }
    if (close) connection.socket.close();
    return response;
  } while (true);
}

}  // namespace

void set_thread_abort_flag(const std::atomic<bool>* flag) { thread_abort_flag = flag; }

HttpResponse perform(const HttpRequest& request) {
  const Url url = parse_url(request.method, request.url);
  const std::atomic<bool>* abort = request.abort ? request.abort : thread_abort_flag;
  KeptConnection& connection = thread_connection();
  if (connection.socket.connected() && (connection.host != url.host || connection.port != url.port)) {
    connection.socket.close();
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool reused = connection.socket.connected();
    if (!reused) {
      std::string error;
      const SocketStatus status = connection.socket.connect(url.host, url.port, kConnectLimit, error);
      if (status != SocketStatus::kOk) {
        fail(request, status,
             fmt::format("Failed to connect to {} port {}: {}", url.host, url.port, error));
      }
      connection.host = url.host;
      connection.port = url.port;
    }
    if (auto response = exchange(request, url, connection, reused, abort)) return *response;
  }
  fail(request, SocketStatus::kFailed, "the server closed the connection");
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
  // "." and ".." would be removed as dot segments on the way (by curl or the server), so the
  // request would reach the parent resource.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return percent_encode(text, "-._~!$&'()*+,;=:@", false);
}

}  // namespace hl_client
