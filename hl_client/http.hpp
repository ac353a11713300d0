#pragma once
// A synchronous HTTP/1.1 client for the local server on Boost.Beast: plain http, one kept
// connection per thread, a deadline on every request and a way to cut it off from outside.

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace hl_client {

/// How long making a connection may take.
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
  /// When given and set while the request runs, the request is cut off (RequestAborted).
  const std::atomic<bool>* abort = nullptr;
  std::chrono::milliseconds connect_limit = kConnectLimit;
  std::chrono::milliseconds request_limit = kRequestLimit;
};

struct HttpResponse {
  long status = 0;
  std::string reason;  ///< the status line's reason phrase, possibly empty
  std::string body;
};

/// Performs the request and returns whatever status (100-599) came back. Throws ConnectError
/// when no connection could be made (refused, not within the connect limit, host not found),
/// RequestAborted when the abort flag was set meanwhile, and RequestError for any other
/// transport failure: no whole reply within the request limit, a reply that is not valid
/// HTTP/1.1 or exceeds the header or body limit, and URLs other than http://. Each thread
/// keeps its own connection, reused while the server keeps it open; a kept connection the
/// server closed meanwhile is replaced once, at once, and one holding bytes nobody asked for
/// is dropped before it is used.
HttpResponse perform(const HttpRequest& request);

/// Makes every request of the calling thread abortable through `flag` (null: none) when the
/// request does not name a flag of its own.
void set_thread_abort_flag(const std::atomic<bool>* flag);

/// Form-encodes a query-string name or value: unreserved characters stay, a space becomes "+",
/// everything else %XX.
std::string form_encode(const std::string& text);

/// Encodes one path segment: unreserved characters and "!$&'()*+,;=:@" stay, everything else
/// (a "/", "?", "#", "%", spaces, non-ASCII) becomes %XX, and so do the dots of a segment
/// that is only "." or "..", so an identifier can never change which resource a request
/// reaches.
std::string path_encode(const std::string& text);

/// Decodes %XX escapes, the inverse of path_encode.
std::string path_decode(const std::string& text);

}  // namespace hl_client
