#pragma once
// The request primitives against one server address, with the error policy. No lock, no
// queue: the client builds on it, and so can a one-off request.

#include <spdlog/common.h>

#include <chrono>
#include "hl_core/stop_token.hpp"
#include <string>
#include <utility>
#include <vector>

#include "hl_client/errors.hpp"
#include "hl_client/http.hpp"
#include "hl_core/json.hpp"

namespace hl_client {

/// Query-string parameters, sent in this order.
using Params = std::vector<std::pair<std::string, std::string>>;

/// Requests to "{server_address}/api/0/{endpoint}". A status from 400 to 599 is logged as two
/// warnings (the status line and URL, then the server's JSON message when the body is JSON)
/// and raised as HttpStatusError; transport failures raise ConnectError or RequestError
/// without logging. Every request ends early, with RequestAborted, once `stop` is requested.
/// Safe to use from several threads at once.
class ServerApi {
 public:
  explicit ServerApi(std::string server_address, hl_core::StopToken stop = {},
                     std::chrono::milliseconds request_limit = kRequestLimit)
      : server_address_(std::move(server_address)), stop_(std::move(stop)),
        request_limit_(request_limit) {}

  const std::string& server_address() const { return server_address_; }
  std::chrono::milliseconds request_limit() const { return request_limit_; }
  /// The level of the two lines of a status error (WARNING unless set): DEBUG for a caller
  /// that says each failure it meets in words of its own, once for a failure that lasts.
  void set_status_log_level(spdlog::level::level_enum level) { status_level_ = level; }
  spdlog::level::level_enum status_log_level() const { return status_level_; }

  /// GET; parameters form-encoded in order; no body.
  HttpResponse _get(const std::string& endpoint, const Params& params = {}) const;
  /// POST with the JSON text of `data` (ASCII, ", " and ": "), "Content-type: application/json"
  /// and "charset: utf-8".
  HttpResponse _post(const std::string& endpoint, const hl_core::Json& data,
                     const Params& params = {}) const;
  /// POST of JSON text already written in that form.
  HttpResponse _post_text(const std::string& endpoint, const std::string& json_text,
                          const Params& params = {}) const;
  /// DELETE with the JSON text of `data` ({} when null).
  HttpResponse _delete(const std::string& endpoint,
                       const hl_core::Json& data = hl_core::Json::object()) const;

  /// The full URL of an endpoint, parameters appended.
  std::string url(const std::string& endpoint, const Params& params = {}) const;

 private:
  HttpResponse send(HttpRequest request) const;

  std::string server_address_;
  hl_core::StopToken stop_;
  std::chrono::milliseconds request_limit_;
  spdlog::level::level_enum status_level_ = spdlog::level::warn;
};

/// The JSON of a reply. Throws UnreadableReplyError, naming the request, when it is not JSON
/// (not UTF-8, cut short, nested too deep...).
hl_core::Json json_of_reply(const HttpResponse& response);

/// "the server's answer cannot be read ({what}): {fault}", the fault's bytes escaped and
/// without the JSON library's "[json.exception...]" tag.
std::string unreadable_reply_text(const std::string& what, const std::exception& fault);

/// The body that creates a bucket: "client", "hostname" and "type", in that order.
hl_core::Json bucket_creation(const std::string& client_name, const std::string& hostname,
                              const std::string& event_type);

}  // namespace hl_client
