#include "hl_client/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace hl_client {
namespace {

std::string percent_encode(const std::string& text, const char* keep, bool space_as_plus) {
  std::string out;
  for (unsigned char c : text) {
    // Works byte by byte, so a UTF-8 "é" becomes %C3%A9. The test for '\0' is needed because
    // strchr also finds the terminator of `keep`.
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

bool is_port_number(const std::string& text) {
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  // At most five digits get here, so stol cannot overflow.
  const long port = std::stol(text);
  return port >= 1 && port <= 65535;
}

Url parse_url(const std::string& url) {
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0) {
    throw std::invalid_argument(
        "only http:// is supported (the server is reached on the local machine)");
  }
  const auto slash = url.find('/', scheme.size());
  // Without a slash the subtraction wraps to a huge count, which substr cuts to the end of the
  // text.
  const std::string authority = url.substr(scheme.size(), slash - scheme.size());
  Url parsed;
  parsed.target = slash == std::string::npos ? "/" : url.substr(slash);
  std::string::size_type colon;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) throw std::invalid_argument("no ] after an IPv6 host");
    parsed.host = authority.substr(1, close - 1);
    // Searched from the bracket on, to pass over the address's own colons: "[::1]:5600" gives host
    // "::1" and port "5600".
    colon = authority.find(':', close);
  } else {
    colon = authority.rfind(':');
    parsed.host = authority.substr(0, colon);
  }
  parsed.port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
  if (parsed.host.empty()) throw std::invalid_argument("no host");
  if (!is_port_number(parsed.port)) {
    throw std::invalid_argument(
        fmt::format("the port must be a number from 1 to 65535, not \"{}\"", parsed.port));
  }
  return parsed;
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
    // An incomplete or non-hex escape is copied as it stands, so "100%" comes back unchanged.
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
