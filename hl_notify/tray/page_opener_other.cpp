// No opener of pages that this program knows on this system (macOS).
#include <stdexcept>

#include "hl_notify/tray/page_opener.hpp"

namespace hl_notify {

struct PageOpening::Impl {};

PageOpening::PageOpening(const std::string& url, std::function<void()>) {
  throw std::runtime_error("cannot open " + url + " on this system");
}

PageOpening::~PageOpening() = default;

bool PageOpening::settled() const { return true; }

std::optional<std::string> PageOpening::failure() const { return std::nullopt; }

}  // namespace hl_notify
