#pragma once
// The user's category rules: fetched from the server's "classes" setting, or the built-in ones.

#include <string>
#include <utility>
#include <vector>

#include "hl_core/json.hpp"

namespace hl_client {

/// A category path from the root, such as {"Work", "Programming"}.
using CategoryPath = std::vector<std::string>;
/// A category rule: a path and a rule object (passed on as it came).
using CategoryRule = std::pair<CategoryPath, hl_core::Json>;

/// The 13 built-in rules; rule objects hold "type", "regex" and, in three, "ignore_case".
const std::vector<CategoryRule>& default_classes();

/// The "classes" setting of the server the configuration's non-testing section names. When the
/// request fails in any way (error status, no connection, a body that is not JSON) returns
/// default_classes(). The fallback is said once per server while it lasts: "Failed to get
/// classes from server, using default classes as fallback" at WARNING when it begins, at DEBUG
/// at each call after, and "Got classes from server, no longer using the default classes" at
/// WARNING when a call gets them again. An answer of the wrong shape throws std::invalid_argument.
/// Takes no lock and leaves no file behind, so it is safe from any thread at any time. With
/// `testing`, of the server of the testing section, for a program in testing mode.
std::vector<CategoryRule> get_classes(bool testing = false);

/// The "classes" setting as get_classes reads it, without the fallback: the request's errors
/// pass to the caller (HttpStatusError 404 when the user has no rules of their own), as does
/// std::invalid_argument for an answer of the wrong shape.
std::vector<CategoryRule> fetch_classes(bool testing = false);

}  // namespace hl_client
