#pragma once
// A small synchronous HTTP layer over libcurl.

#include <string>
#include <utility>
#include <vector>

namespace hl_client {

struct HttpRequest {
  std::string method;  ///< "GET", "POST" or "DELETE"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  ///< sent when not empty or when the method is POST/DELETE
};

struct HttpResponse {
  long status = 0;
  std::string reason;  ///< the status line's reason phrase, possibly empty
  std::string body;
};

/// Performs the request and returns whatever status came back. Throws ConnectError when no
/// connection could be made, RequestError for any other transport failure. Each thread keeps
/// its own curl handle, so calls from several threads never share one and a thread's
/// connection to the server is reused.
HttpResponse perform(const HttpRequest& request);

/// Form-encodes a query-string name or value: unreserved characters stay, a space becomes "+",
/// everything else %XX.
std::string form_encode(const std::string& text);

/// Encodes one path segment: unreserved characters and "!$&'()*+,;=:@" stay, everything else
/// (a "/", "?", "#", "%", spaces, non-ASCII) becomes %XX, so an identifier can never change
/// which resource a request reaches.
std::string path_encode(const std::string& text);

}  // namespace hl_client
