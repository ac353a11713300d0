#include "hl_client/server_api.hpp"

#include <fmt/format.h>

#include "hl_core/log.hpp"
#include "hl_core/utf8.hpp"

namespace hl_client {
namespace {

using hl_core::Json;

const std::shared_ptr<spdlog::logger>& logger() {
  // Created on first use, and the language makes that initialisation thread-safe.
  static const auto log = hl_core::get_logger("hl_client.client");
  return log;
}

}  // namespace

std::string ServerApi::url(const std::string& endpoint, const Params& params) const {
  std::string text = server_address_ + "/api/0/" + endpoint;
  // An endpoint may already carry a query: "events?limit=1" with the parameter start=5 becomes
  // "events?limit=1&start=5". The endpoint itself is copied unencoded, so the caller must encode
  // it where needed.
  char separator = endpoint.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : params) {
    text += separator;
    text += form_encode(name) + "=" + form_encode(value);
    separator = '&';
  }
  return text;
}

HttpResponse ServerApi::send(HttpRequest request) const {
  request.stop = stop_;
  request.request_limit = request_limit_;
  HttpResponse response = perform(request);
  if (response.status >= 400 && response.status < 600) {
    const std::string kind = response.status < 500 ? "Client" : "Server";
    const std::string description =
        fmt::format("{} {} Error: {} for url: {}", response.status, kind,
                    hl_core::readable_text(response.reason), request.url);
    SPDLOG_LOGGER_CALL(logger(), status_level_, "{}", description);
    try {
      const Json body = hl_core::parse_json(response.body);
      SPDLOG_LOGGER_CALL(logger(), status_level_, "Error message received: {}",
                         hl_core::to_json_text(body));
    } catch (const std::exception&) {
      // Not JSON: the status line above says all there is.
    }
    throw HttpStatusError(description, response.status, response.body, response.retry_after);
  }
  return response;
}

HttpResponse ServerApi::_get(const std::string& endpoint, const Params& params) const {
  return send({"GET", url(endpoint, params), {}, {}});
}

HttpResponse ServerApi::_post(const std::string& endpoint, const Json& data,
                              const Params& params) const {
  return _post_text(endpoint, hl_core::to_json_text(data), params);
}

HttpResponse ServerApi::_post_text(const std::string& endpoint, const std::string& json_text,
                                   const Params& params) const {
  return send({"POST",
               url(endpoint, params),
               {{"Content-type", "application/json"}, {"charset", "utf-8"}},
               json_text});
}

HttpResponse ServerApi::_delete(const std::string& endpoint, const Json& data) const {
  return send({"DELETE",
               url(endpoint, {}),
               {{"Content-type", "application/json"}},
               hl_core::to_json_text(data.is_null() ? Json::object() : data)});
}

std::string unreadable_reply_text(const std::string& what, const std::exception& fault) {
  std::string_view text = fault.what();
  // "[json.exception.parse_error.101] parse error at ...": the tag says nothing to a user.
  if (text.rfind("[json.exception.", 0) == 0) {
    if (const auto end = text.find("] "); end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
  }
  return fmt::format("the server's answer cannot be read ({}): {}", what,
                     hl_core::readable_text(text));
}

Json json_of_reply(const HttpResponse& response) {
  try {
    return hl_core::parse_json(response.body);
  } catch (const hl_core::Json::exception& error) {
    throw UnreadableReplyError(unreadable_reply_text(response.request, error));
  } catch (const hl_core::JsonDepthError& error) {
    throw UnreadableReplyError(unreadable_reply_text(response.request, error));
  }
}

Json bucket_creation(const std::string& client_name, const std::string& hostname,
                     const std::string& event_type) {
  Json body = Json::object();
  body["client"] = client_name;
  body["hostname"] = hostname;
  body["type"] = event_type;
  return body;
}

}  // namespace hl_client
