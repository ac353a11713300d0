#pragma once
// URLs of the local server: splitting one for a request, and encoding what goes into one.

#include <string>

namespace hl_client {

/// The parts of "http://host[:port]/target" that a request needs; IPv6 hosts in brackets.
struct Url {
  std::string host;
  std::string port;    ///< decimal, 1 to 65535 ("80" when the URL names none)
  std::string target;  ///< path and query, "/" at least
};

/// Splits an http:// URL. Throws std::invalid_argument, naming what is wrong, for another
/// scheme, a missing host, or a port that is not a number from 1 to 65535 (a name such as
/// "http" would be looked up, and 70000 would wrap around to another port).
Url parse_url(const std::string& url);

/// Whether `text` is a decimal port number from 1 to 65535.
bool is_port_number(const std::string& text);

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
