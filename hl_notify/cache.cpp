/*
 * Builds a cached call's key by chained appends and renders it for the cache-miss message: a
 * positional "a" and a named date give "a, date=b".
 */
#include "hl_notify/cache.hpp"

namespace hl_notify {

ArgKey& ArgKey::positional(std::string value) {
  parts_.emplace_back(std::string(), std::move(value));
  return *this;
}

ArgKey& ArgKey::named(std::string name, std::string value) {
  parts_.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string ArgKey::text() const {
  std::string out;
  for (const auto& [name, value] : parts_) {
    if (!out.empty()) out += ", ";
    if (!name.empty()) out += name + "=";
    out += value;
  }
  return out;
}

}  // namespace hl_notify
