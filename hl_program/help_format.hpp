#pragma once
// --help laid out for a terminal of 80 columns: CLI11 writes each description on one line
// however long, so the descriptions are wrapped at spaces under their column here.

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>

namespace hl_program {

/// The width no help line passes.
inline constexpr std::size_t kHelpWidth = 80;
/// Where the descriptions of options and subcommands begin.
inline constexpr std::size_t kHelpNameColumn = 24;

/// `text` with spaces turned into line breaks so that no line is longer than `width` columns
/// (counted in characters, not bytes); a word longer than that stands alone on its line.
/// Line breaks already in it stay.
std::string wrap_text(const std::string& text, std::size_t width);

/// CLI11's formatter with its descriptions wrapped to kHelpWidth.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter();
  std::string make_description(const CLI::App* app) const override;
  std::string make_subcommand(const CLI::App* sub) const override;
  std::string make_option_desc(const CLI::Option* option) const override;
};

}  // namespace hl_program
