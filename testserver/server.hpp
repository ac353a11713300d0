#pragma once
// The stand-in server's HTTP routes under "/api/0/".

#include <httplib.h>

#include <string>

#include "testserver/store.hpp"

namespace hl_testserver {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 5600;
  bool testing = false;
  std::string hostname;  ///< reported by "info"; the machine's name when empty
};

/// Installs every route on `server`, answering from `store`. Bad input gets a 4xx status with
/// {"message": ...}; no handler lets an error escape.
void install_routes(httplib::Server& server, Store& store, const ServerOptions& options);

}  // namespace hl_testserver
