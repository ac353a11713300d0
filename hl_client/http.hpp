#pragma once
// A small synchronous HTTP/1.1 client for the local server: plain http, one kept connection
// per thread. (A general HTTP library with its TLS stacks would cost a desktop companion more
// memory than all of its own work.)

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace hl_client {

struct HttpRequest {
  std::string method;  ///< "GET", "POST" or "DELETE"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  ///< sent when not empty or when the method is POST/DELETE
  /// When given and set while the request runs, the request is cut off (RequestAborted).
  const std::atomic<bool>* abort = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::string reason;  ///< the status line's reason phrase, possibly empty
  std::string body;
};

/// Performs the request and returns whatever status came back. Throws ConnectError when no
/// connection could be made (refused, timed out after 10 s, host not found), RequestError for
/// any other transport failure and for URLs other than http://. Each thread keeps its own
/// connection, reused while the server keeps it open; a kept connection the server closed
/// meanwhile is replaced once, at once.
HttpResponse perform(const HttpRequest& request);

/// Makes every request of the calling thread abortable through `flag` (null: none) when the
/// request does not name a flag of its own. The sender thread sets its stop-escalation flag.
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
