#pragma once
// The family of request errors.

#include <stdexcept>
#include <string>

namespace hl_client {

/// Any failure of a request made through the HTTP layer; a transport failure that is not a
/// ConnectError (such as a connection dropped mid-request) is a plain RequestError.
class RequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// No connection could be made: refused, timed out, or the host did not resolve.
class ConnectError : public RequestError {
 public:
  using RequestError::RequestError;
};

/// The request was cut off on purpose (a stopping sender thread gave up waiting for it).
class RequestAborted : public RequestError {
 public:
  using RequestError::RequestError;
};

/// The server answered with a status from 400 to 599.
class HttpStatusError : public RequestError {
 public:
  HttpStatusError(const std::string& description, long status, std::string body)
      : RequestError(description), status_(status), body_(std::move(body)) {}
  long status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  long status_;
  std::string body_;
};

}  // namespace hl_client
