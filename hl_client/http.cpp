#include "hl_client/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "hl_client/errors.hpp"

namespace hl_client {
namespace {

struct CurlHandle {
  CurlHandle() {
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle = curl_easy_init();
  }
  ~CurlHandle() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  CURL* handle;
};

CURL* thread_handle() {
  thread_local CurlHandle curl;
  if (curl.handle == nullptr) throw RequestError("could not create an HTTP handle");
  curl_easy_reset(curl.handle);
  return curl.handle;
}

size_t write_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Keeps the reason phrase of the last status line (after redirects or "100 Continue").
size_t read_header(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    auto* reason = static_cast<std::string*>(user);
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    *reason = second == std::string::npos ? "" : line.substr(second + 1);
    while (!reason->empty() && (reason->back() == '\r' || reason->back() == '\n')) {
      reason->pop_back();
    }
  }
  return size * count;
}

int check_abort(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

bool is_connect_failure(CURLcode code) {
  return code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT ||
         code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY;
}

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

thread_local const std::atomic<bool>* thread_abort_flag = nullptr;

}  // namespace

void set_thread_abort_flag(const std::atomic<bool>* flag) { thread_abort_flag = flag; }

HttpResponse perform(const HttpRequest& request) {
  CURL* curl = thread_handle();
  HttpResponse response;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The server is local; a proxy from the environment must not capture loopback traffic.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, read_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.reason);
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }
  curl_slist* headers = nullptr;
  // curl would otherwise send "Expect: 100-continue" for larger bodies and wait for it.
  headers = curl_slist_append(headers, "Expect:");
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (const auto* abort = request.abort ? request.abort : thread_abort_flag) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_abort);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort));
  }
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  if (code != CURLE_OK) {
    const std::string message =
        fmt::format("{} {} failed: {}", request.method, request.url,
                    error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
    if (code == CURLE_ABORTED_BY_CALLBACK) throw RequestAborted(message);
    if (is_connect_failure(code)) throw ConnectError(message);
    throw RequestError(message);
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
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
