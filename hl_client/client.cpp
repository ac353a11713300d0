#include "hl_client/client.hpp"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>
#include <thread>

#include "hl_core/config.hpp"
#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"
#include "hl_core/settings_table.hpp"
#include "hl_core/utf8.hpp"
#include "hl_transform/heartbeats.hpp"

namespace hl_client {

const char* const kDefaultClientConfig = R"([server]
hostname = "127.0.0.1"
port = "5600"

[client]
commit_interval = 10  # seconds; above 0 and at most 86400 (a day)

[server-testing]
hostname = "127.0.0.1"
port = "5666"

[client-testing]
commit_interval = 5)";

namespace {

using hl_core::Json;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_client.client");
  return log;
}

struct ServerLocation {
  std::string host;
  std::string port;
};

hl_core::SettingsTable settings_of(const toml::table& config) {
  return hl_core::SettingsTable(config, hl_core::config_file("hl-client").string());
}

// Arguments win over the configuration; a port of "" or "0" counts as not given. A port
// must be a number: a name would be looked up as a service, and 70000 would wrap around.
ServerLocation locate_server(hl_core::SettingsTable& config, bool testing,
                             const std::optional<std::string>& host,
                             const std::optional<std::string>& port) {
  hl_core::SettingsTable server = config.table(testing ? "server-testing" : "server");
  server.known({"hostname", "port"});  // read only when the arguments leave them to the file
  ServerLocation location{host && !host->empty() ? *host : server.text_or_whole("hostname"), ""};
  if (port && !port->empty() && *port != "0") {
    if (!is_port_number(*port)) {
      throw std::invalid_argument(
          fmt::format("the port must be a number from 1 to 65535, not \"{}\"", *port));
    }
    location.port = *port;
  } else {
    location.port = server.text_or_whole("port");
    if (!is_port_number(location.port)) {
      throw server.error("port", "[{table}] {key} must be a number from 1 to 65535, not ",
                         "\"" + location.port + "\"");
    }
  }
  return location;
}

// How long one request may take: "request_timeout" seconds in the client section, optional.
std::chrono::milliseconds configured_request_limit(hl_core::SettingsTable& client) {
  static const hl_core::NumberRule rule{
      0.0, 3600.0, "[{table}] {key} must be a number of seconds above 0 and at most 3600"};
  const auto seconds = client.optional_number("request_timeout", rule);
  if (!seconds) return kRequestLimit;
  return std::chrono::milliseconds(static_cast<std::int64_t>(*seconds * 1000));
}

// Everything a client takes from the file, read at once; what nothing there reads is said.
struct ClientSettings {
  ServerLocation server;
  std::chrono::milliseconds request_limit;
  double commit_interval;
};

ClientSettings read_client_settings(bool testing, const std::optional<std::string>& host,
                                    const std::optional<std::string>& port) {
  const toml::table config = hl_core::load_config_toml("hl-client", kDefaultClientConfig);
  hl_core::SettingsTable file = settings_of(config);
  file.known({testing ? "server" : "server-testing", testing ? "client" : "client-testing"});
  hl_core::SettingsTable client = file.table(testing ? "client-testing" : "client");
  ClientSettings settings;
  settings.server = locate_server(file, testing, host, port);
  settings.request_limit = configured_request_limit(client);
  // Above a day a heartbeat would wait longer than any report looks back; NaN or the
  // infinities would break the first commit.
  static const hl_core::NumberRule commit_rule{
      0.0, 86400.0, "[{table}] {key} must be a number of seconds above 0 and at most 86400"};
  settings.commit_interval = client.number("commit_interval", commit_rule);
  for (const auto& line : file.unknown_key_lines()) SPDLOG_LOGGER_WARN(logger(), "{}", line);
  return settings;
}

Json decode(const HttpResponse& response) { return json_of_reply(response); }

// Lets callers pass an id as a number or as text: 7 and "7" give the same path segment.
std::string id_text(const Json& id) {
  if (id.is_string()) return id.get<std::string>();
  if (id.is_number_integer()) return std::to_string(id.get<std::int64_t>());
  throw std::invalid_argument("an event id must be a whole number or text");
}

}  // namespace

// Feeds the local merge in heartbeat(), while text() feeds the endpoint. Both read the same value,
// so the client merges by the pulse time it sends.
double Pulsetime::seconds() const {
  if (const auto* whole = std::get_if<std::int64_t>(&value_)) return double(*whole);
  return std::get<double>(value_);
}

std::string Pulsetime::text() const {
  if (const auto* whole = std::get_if<std::int64_t>(&value_)) return std::to_string(*whole);
  return hl_core::float_repr(std::get<double>(value_));
}

std::string machine_hostname() { return hl_core::platform::host_name(); }

HourloomClient::HourloomClient(std::string client_name, bool testing,
                               std::optional<std::string> host, std::optional<std::string> port,
                               std::string protocol)
    : client_name_(std::move(client_name)), testing_(testing) {
  client_hostname_ = machine_hostname();

  const ClientSettings settings = read_client_settings(testing_, host, port);
  const ServerLocation& server = settings.server;
  request_limit_ = settings.request_limit;
  api_ = std::make_unique<ServerApi>(protocol + "://" + server.host + ":" + server.port,
                                     hl_core::StopToken{}, request_limit_);

  instance_ = std::make_unique<SingleInstance>(client_name_ + "-at-" + server.host + "-on-" +
                                               server.port);
  commit_interval_ = settings.commit_interval;
  request_queue_ = std::make_unique<RequestQueue>(queue_identity());
}

HourloomClient::HourloomClient(ReadOnly, std::string client_name, bool testing)
    : client_name_(std::move(client_name)), testing_(testing) {
  client_hostname_ = machine_hostname();
  const ClientSettings settings = read_client_settings(testing_, std::nullopt, std::nullopt);
  const ServerLocation& server = settings.server;
  request_limit_ = settings.request_limit;
  api_ = std::make_unique<ServerApi>("http://" + server.host + ":" + server.port,
                                     hl_core::StopToken{}, request_limit_);
  commit_interval_ = settings.commit_interval;
}

void HourloomClient::set_stop_token(hl_core::StopToken stop) {
  const auto level = api_->status_log_level();
  api_ = std::make_unique<ServerApi>(api_->server_address(), std::move(stop), request_limit_);
  api_->set_status_log_level(level);
}

void HourloomClient::set_status_log_level(spdlog::level::level_enum level) {
  api_->set_status_log_level(level);
}

const SingleInstance& HourloomClient::instance() const {
  if (!instance_) throw std::logic_error(client_name_ + " only reads: it holds no lock");
  return *instance_;
}

// Queued operations reach the queue through here, so a client that only reads gets an exception
// instead of a null dereference.
RequestQueue& HourloomClient::request_queue() {
  if (!request_queue_) throw std::logic_error(client_name_ + " only reads: it has no queue");
  return *request_queue_;
}

std::string configured_server_address(bool testing, const std::optional<std::string>& host,
                                      const std::optional<std::string>& port,
                                      const std::string& protocol) {
  const toml::table config = hl_core::load_config_toml("hl-client", kDefaultClientConfig);
  hl_core::SettingsTable file = settings_of(config);
  const ServerLocation server = locate_server(file, testing, host, port);
  return protocol + "://" + server.host + ":" + server.port;
}

HourloomClient::~HourloomClient() {
  if (!request_queue_) return;  // only reads
  // An exception leaving a destructor would terminate the program, so a failed flush is only
  // logged and the queue is still shut down below.
  try {
    flush();
  } catch (const std::exception& error) {
    SPDLOG_LOGGER_ERROR(logger(), "Could not keep the pending heartbeats: {}", error.what());
  }
  // Stops the sender thread before the members it uses go; what the queue file could not take
  // is written now if it can be, else counted as lost.
  request_queue_.reset();
}

void HourloomClient::connect() { request_queue().start(); }

void HourloomClient::disconnect() {
  request_queue().join();
  auto held = request_queue_->take_held();
  request_queue_ = std::make_unique<RequestQueue>(queue_identity());
  request_queue_->hold(std::move(held));
}

void HourloomClient::finish(std::chrono::milliseconds limit) {
  // Flushing first puts pending heartbeats in the queue, so the wait covers them too. Whatever is
  // undelivered at the limit is left to disconnect().
  flush();
  request_queue().wait_idle(std::chrono::steady_clock::now() + limit);
  disconnect();
}

void HourloomClient::flush() {
  std::vector<Commit> commits;
  for (const auto& [bucket_id, event] : last_heartbeat_) {
    if (!stretch_.holds(bucket_id, event)) {
      commits.push_back({bucket_id, last_endpoint_.at(bucket_id).text, &event});
    }
  }
  commit(commits);
  last_heartbeat_.clear();
}

void HourloomClient::commit(const std::vector<Commit>& commits) {
  if (commits.empty()) return;
  std::vector<std::pair<std::string, Json>> requests;
  requests.reserve(commits.size());
  for (const auto& one : commits) requests.emplace_back(one.endpoint, one.event->to_json_dict());
  request_queue().add_requests(requests);
  for (std::size_t k = 0; k < commits.size(); ++k) {
    stretch_.committed(commits[k].bucket_id, *commits[k].event);
    // Only written out when someone reads it: this runs at every commit.
    if (logger()->should_log(spdlog::level::debug)) {
      SPDLOG_LOGGER_DEBUG(logger(), "Queued heartbeat for {}: {}", commits[k].bucket_id,
                          hl_core::to_json_text(requests[k].second));
    }
  }
}

Json HourloomClient::get_info() { return decode(_get("info")); }

std::optional<hl_core::Event> HourloomClient::get_event(const std::string& bucket_id,
                                                        const Json& event_id) {
  try {
    return hl_core::Event::from_json_dict(decode(
        _get("buckets/" + path_encode(bucket_id) + "/events/" + path_encode(id_text(event_id)))));
  } catch (const HttpStatusError& error) {
    if (error.status() == 404) return std::nullopt;
    throw;
  }
}

std::vector<hl_core::Event> HourloomClient::get_events(const std::string& bucket_id,
                                                       std::optional<std::int64_t> limit,
                                                       std::optional<hl_core::DateTime> start,
                                                       std::optional<hl_core::DateTime> end) {
  Params params;
  if (limit) params.emplace_back("limit", std::to_string(*limit));
  if (start) params.emplace_back("start", start->iso());
  if (end) params.emplace_back("end", end->iso());
  return events_from_reply(_get("buckets/" + path_encode(bucket_id) + "/events", params));
}

std::vector<hl_core::Event> events_from_reply(const HttpResponse& response) {
  const Json reply = decode(response);
  if (!reply.is_array()) {
    throw UnreadableReplyError("the server's event list is not a JSON array");
  }
  std::vector<hl_core::Event> events;
  events.reserve(reply.size());
  try {
    for (const auto& object : reply) events.push_back(hl_core::Event::from_json_dict(object));
  } catch (const hl_core::EventError& error) {
    throw UnreadableReplyError(unreadable_reply_text(response.request, error));
  }
  return events;
}

void HourloomClient::insert_event(const std::string& bucket_id, const hl_core::Event& event) {
  // Goes out as an array of one, so single and multiple inserts share one body shape.
  insert_events(bucket_id, {event});
}

void HourloomClient::insert_events(const std::string& bucket_id,
                                   const std::vector<hl_core::Event>& events) {
  Json body = Json::array();
  for (const auto& event : events) body.push_back(event.to_json_dict());
  _post("buckets/" + path_encode(bucket_id) + "/events", body);
}

void HourloomClient::delete_event(const std::string& bucket_id, const Json& event_id) {
  _delete("buckets/" + path_encode(bucket_id) + "/events/" + path_encode(id_text(event_id)));
}

std::int64_t HourloomClient::get_eventcount(const std::string& bucket_id,
                                            std::optional<hl_core::DateTime> start,
                                            std::optional<hl_core::DateTime> end) {
  Params params;
  if (start) params.emplace_back("start", start->iso());
  if (end) params.emplace_back("end", end->iso());
  const HttpResponse reply = _get("buckets/" + path_encode(bucket_id) + "/events/count", params);
  std::size_t used = 0;
  std::int64_t count = 0;
  try {
    count = std::stoll(reply.body, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || reply.body.find_first_not_of(" \t\r\n", used) != std::string::npos) {
    throw UnreadableReplyError("the server's event count is not an integer: '" +
                               hl_core::readable_text(reply.body) + "'");
  }
  return count;
}

std::string HourloomClient::heartbeat_endpoint(const std::string& bucket_id,
                                               const Pulsetime& pulsetime) {
  // Encoded: "1e+16" would otherwise read as "1e 16" on the server.
  return "buckets/" + path_encode(bucket_id) + "/heartbeat?pulsetime=" +
         form_encode(pulsetime.text());
}

void HourloomClient::heartbeat(const std::string& bucket_id, const hl_core::Event& event,
                               Pulsetime pulsetime, bool queued,
                               std::optional<double> commit_interval) {
  if (!queued) {
    _post(heartbeat_endpoint(bucket_id, pulsetime), event.to_json_dict());
    return;
  }
  const double interval =
      commit_interval && *commit_interval != 0 ? *commit_interval : commit_interval_;
  Endpoint& known = last_endpoint_[bucket_id];
  if (known.text.empty() || !(known.pulsetime == pulsetime)) {
    known = {pulsetime, heartbeat_endpoint(bucket_id, pulsetime)};
  }
  const std::string& endpoint = known.text;
  auto pending = last_heartbeat_.find(bucket_id);
  if (pending == last_heartbeat_.end()) {
    // The bucket's first heartbeat of the run, or the first after an insert or a flush.
    if (stretch_.starts_state(bucket_id, event.data())) {
      commit({{bucket_id, endpoint, &event}});
    }
    last_heartbeat_.emplace(bucket_id, event);
    return;
  }
  hl_core::Event& last = pending->second;
  if (hl_transform::heartbeat_merge(last, event, pulsetime.seconds()) != nullptr) {
    auto move = stretch_.step(bucket_id, last, interval);
    if (move == StretchMove::kHandOver) {
      if (request_queue().hand_over(endpoint, last.to_json_dict())) {
        stretch_.handed_over(bucket_id, last.timestamp() + last.duration());
        last = event;
        return;
      }
      move = stretch_.step(bucket_id, last, interval, true);
    }
    if (move == StretchMove::kNote) {
      const bool written = request_queue().note_stretch(endpoint, last.to_json_dict());
      stretch_.noted(bucket_id, last.timestamp() + last.duration(), written);
      move = stretch_.step(bucket_id, last, interval, true);
    }
    if (move == StretchMove::kKeep) return;
    commit({{bucket_id, endpoint, &last}});
    last = event;
    return;
  }
  // Not merged: the pending heartbeat is closed. A new state goes to the file with it, in one
  // commit; the same data after a gap waits as pending.
  std::vector<Commit> commits;
  if (!stretch_.holds(bucket_id, last)) commits.push_back({bucket_id, endpoint, &last});
  if (stretch_.starts_state(bucket_id, event.data())) {
    commits.push_back({bucket_id, endpoint, &event});
  }
  commit(commits);
  last = event;
}

void HourloomClient::queue_event(const std::string& bucket_id, const hl_core::Event& event) {
  // The pending heartbeat first, in the same commit, so the order stays.
  std::vector<Commit> commits;
  const auto pending = last_heartbeat_.find(bucket_id);
  if (pending != last_heartbeat_.end() && !stretch_.holds(bucket_id, pending->second)) {
    commits.push_back({bucket_id, last_endpoint_.at(bucket_id).text, &pending->second});
  }
  const std::string endpoint = "buckets/" + path_encode(bucket_id) + "/events";
  commits.push_back({bucket_id, endpoint, &event});
  commit(commits);
  if (pending != last_heartbeat_.end()) last_heartbeat_.erase(pending);
}

Json HourloomClient::get_buckets() { return decode(_get("buckets/")); }

void HourloomClient::create_bucket(const std::string& bucket_id, const std::string& event_type,
                                   bool queued) {
  if (queued) {
    // Only registers the bucket with the queue; no request is made by this call, so an unreachable
    // server does not fail it here.
    request_queue().register_bucket(bucket_id, event_type);
    return;
  }
  _post("buckets/" + path_encode(bucket_id),
        bucket_creation(client_name_, client_hostname_, event_type));
}

void HourloomClient::delete_bucket(const std::string& bucket_id, bool force) {
  _delete("buckets/" + path_encode(bucket_id) + (force ? "?force=1" : ""));
}

void HourloomClient::setup_bucket(const std::string& bucket_id, const std::string& event_type) {
  create_bucket(bucket_id, event_type, true);
}

Json HourloomClient::export_all() { return decode(_get("export")); }

Json HourloomClient::export_bucket(const std::string& bucket_id) {
  return decode(_get("buckets/" + path_encode(bucket_id) + "/export"));
}

void HourloomClient::import_bucket(const Json& bucket) {
  // The checks must run in this order: indexing a const JSON object by a key it lacks is
  // undefined, so contains() comes before the lookup.
  if (!bucket.is_object() || !bucket.contains("id") || !bucket["id"].is_string()) {
    throw std::invalid_argument("a bucket to import must be an object with a text \"id\"");
  }
  Json buckets = Json::object();
  // The import body maps ids to buckets, so a bucket with id "b" is sent as {"buckets": {"b":
  // {...}}}, its own "id" included.
  buckets[bucket["id"].get<std::string>()] = bucket;
  Json body = Json::object();
  body["buckets"] = std::move(buckets);
  _post("import", body);
}

Json HourloomClient::query(const std::string& query, const std::vector<TimePeriod>& timeperiods,
                           std::optional<std::string> name, bool cache) {
  Params params;
  if (cache) {
    if (!name || name->empty()) {
      throw std::invalid_argument("You are not allowed to do caching without a query name");
    }
    params = {{"name", *name}, {"cache", "1"}};
  }
  // Checks each period before the body is built, so one end without a zone stops the query with
  // nothing sent.
  for (const auto& period : timeperiods) {
    if (!period.start.has_zone() || !period.end.has_zone()) {
      throw std::invalid_argument("start/stop needs to have a timezone set");
    }
  }
  Json periods = Json::array();
  for (const auto& period : timeperiods) {
    periods.push_back(period.start.iso() + "/" + period.end.iso());
  }
  Json lines = Json::array();
  std::size_t start = 0;
  while (true) {
    const auto end = query.find('\n', start);
    // The program travels as an array of lines without their newlines: "a\nb" gives ["a", "b"]. A
    // trailing newline adds a last empty line, and an empty query gives [""], so the array is
    // never empty.
    lines.push_back(query.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  Json body = Json::object();
  body["timeperiods"] = std::move(periods);
  body["query"] = std::move(lines);
  return decode(_post("query/", body, params));
}

Json HourloomClient::get_setting(const std::optional<std::string>& key) {
  // An empty key is treated like an absent one and asks for the settings as a whole.
  if (key && !key->empty()) return decode(_get("settings/" + path_encode(*key)));
  return decode(_get("settings"));
}

void HourloomClient::set_setting(const std::string& key, const Json& value) {
  _post("settings/" + path_encode(key), value);
}

}  // namespace hl_client
