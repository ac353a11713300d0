#pragma once
// The family of request errors.

#include <stdexcept>
#include <string>

namespace hl_client {

/// Any failure of a request made through the HTTP layer; a transport failure that is not a
/// ConnectError (such as a connection dropped mid-request) is a plain RequestError.
class RequestError : public std::runtime_error {
 public:
  explicit RequestError(const std::string& what, bool may_have_arrived = false)
      : std::runtime_error(what), may_have_arrived_(may_have_arrived) {}
  /// True when the request was written, or partly written, and no whole reply came back: the
  /// server may have acted on it. False when it surely never left (no connection, or it
  /// failed before the first byte was sent).
  bool may_have_arrived() const { return may_have_arrived_; }

 private:
  bool may_have_arrived_;
};

/// No connection could be made: refused, timed out, or the host did not resolve. Nothing
/// was sent.
class ConnectError : public RequestError {
 public:
  explicit ConnectError(const std::string& what) : RequestError(what, false) {}
};

/// The request was cut off because a stop was requested.
class RequestAborted : public RequestError {
 public:
  using RequestError::RequestError;
};

/// The server answered, but what it answered cannot be read (not JSON, or not in the shape
/// asked for): a server that is failing, waited out as any outage. The message names the
/// request and the fault, with the reply's bytes escaped (hl_core::readable_text).
class UnreadableReplyError : public RequestError {
 public:
  explicit UnreadableReplyError(const std::string& what) : RequestError(what, true) {}
};

/// The server answered with a status from 400 to 599.
class HttpStatusError : public RequestError {
 public:
  HttpStatusError(const std::string& description, long status, std::string body,
                  std::string retry_after = {})
      : RequestError(description), status_(status), body_(std::move(body)),
        retry_after_(std::move(retry_after)) {}
  long status() const { return status_; }
  const std::string& body() const { return body_; }
  /// The reply's Retry-After header, empty when it had none.
  const std::string& retry_after() const { return retry_after_; }

 private:
  long status_;
  std::string body_;
  std::string retry_after_;
};

}  // namespace hl_client
