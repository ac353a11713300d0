#pragma once
// A synchronous HTTP/1.1 client for the local server on Boost.Beast: plain http, one kept
// connection per thread, a deadline on every request and a stop token that cuts it off.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hl_client/url.hpp"
#include "hl_core/stop_token.hpp"

namespace hl_client {

/// How long making a connection may take (the name lookup included).
inline constexpr std::chrono::milliseconds kConnectLimit = std::chrono::seconds(10);
/// How long a whole request may take, from the connection on to the last byte of the reply.
inline constexpr std::chrono::milliseconds kRequestLimit = std::chrono::seconds(30);
/// The largest header block and body of a reply that are read; a larger one fails.
inline constexpr std::uint32_t kHeaderLimit = 64 * 1024;
inline constexpr std::uint64_t kBodyLimit = 256ull * 1024 * 1024;

struct HttpRequest {
  std::string method;  ///< "GET", "POST" or "DELETE"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};  ///< sent when not empty or when the method is POST/DELETE
  /// A stop requested while the request runs (or before) cuts it off: RequestAborted.
  hl_core::StopToken stop{};
  std::chrono::milliseconds connect_limit = kConnectLimit;
  std::chrono::milliseconds request_limit = kRequestLimit;
};

struct HttpResponse {
  long status = 0;
  std::string reason;  ///< the status line's reason phrase, possibly empty
  std::string body;
  std::string retry_after;  ///< the Retry-After header, empty when there is none
};

/// Performs the request and returns whatever final status (200-599) came back. Throws
/// ConnectError when no connection could be made (refused, not within the connect limit, host
/// not found), RequestAborted when the stop token was set meanwhile, and RequestError for any
/// other failure: no whole reply within the request limit, a reply that is not valid HTTP/1.1
/// or exceeds the header or body limit, a URL that is not http:// with a port from 1 to 65535.
/// Each thread keeps its own connection, reused while the server keeps it open. A request is
/// written at most once: only a GET whose kept connection turns out to have been closed with
/// nothing read back is sent again, on a new connection; a kept connection holding bytes
/// nobody asked for is dropped before it is used.
HttpResponse perform(const HttpRequest& request);

}  // namespace hl_client
