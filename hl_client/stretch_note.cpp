/*
 * Keeps one small note in a file of two slots, so that the note before it stays readable while a
 * new one is being written. A write builds the slot's whole text in memory with a checksum and
 * puts it where the parity of its number says; a read parses both slots and takes the intact one
 * with the higher number. Writing goes through prepare(), which on its first run picks up the
 * numbering from disk and opens the file. Reading goes by the path alone, so it needs no
 * prepare().
 */
#include "hl_client/stretch_note.hpp"

#include <fmt/format.h>

#include <charconv>
#include <new>
#include <stdexcept>
#include <string_view>

#include "hl_core/files.hpp"
#include "hl_core/json.hpp"

namespace hl_client {
namespace {

// A slot: "hl-stretch-note 1\n{number}\n{after}\n{body size}\n{check}\n{body}", the check being
// FNV-1a over everything before it and the body, so that a slot half written reads as none.
constexpr std::string_view kMagic = "hl-stretch-note 1\n";
// Direct writes want whole sectors from an aligned buffer.
constexpr std::size_t kAlign = 4096;

// Passing an earlier result as `hash` continues it, so hashing the head and then the body equals
// hashing both joined. Bytes are taken unsigned, as a negative char would flip the upper bits too.
std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = 14695981039346656037ull) {
  for (const unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// Reads a decimal number up to the next newline at `at`, moving past it.
std::optional<std::uint64_t> read_number(std::string_view text, std::size_t& at) {
  // `at` moves only on success: "12\n" at 0 gives 12 and leaves it at 3, while an empty field or a
  // stray character gives nothing.
  const auto end = text.find('\n', at);
  if (end == std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data() + at, text.data() + end, value);
  if (error != std::errc() || stop != text.data() + end) return std::nullopt;
  at = end + 1;
  return value;
}

struct Slot {
  std::uint64_t number;
  StretchNote::Content content;
};

std::optional<Slot> parse_slot(std::string_view slot) {
  if (slot.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  std::size_t at = kMagic.size();
  const auto number = read_number(slot, at);
  const auto after = number ? read_number(slot, at) : std::nullopt;
  const auto size = after ? read_number(slot, at) : std::nullopt;
  if (!size) return std::nullopt;
  const std::size_t head = at;
  const auto check_end = slot.find('\n', at);
  // write() pads the check to 16 hex digits, so another length means a damaged header.
  if (check_end == std::string_view::npos || check_end - at != 16) return std::nullopt;
  std::uint64_t check = 0;
  const auto [stop, error] = std::from_chars(slot.data() + at, slot.data() + check_end, check, 16);
  if (error != std::errc() || stop != slot.data() + check_end) return std::nullopt;
  const std::string_view body = slot.substr(check_end + 1);
  // A longer rest is normal: padding follows the body, and perhaps the tail of a longer note that
  // was here before.
  if (body.size() < *size) return std::nullopt;
  if (fnv1a(body.substr(0, *size), fnv1a(slot.substr(0, head))) != check) return std::nullopt;
  try {
    const hl_core::Json entries = hl_core::parse_json(std::string(body.substr(0, *size)));
    Slot parsed{*number, {static_cast<std::int64_t>(*after), {}}};
    for (const auto& entry : entries) {
      parsed.content.entries.push_back(
          {entry.at(0).get<std::string>(), entry.at(1).get<std::string>()});
    }
    return parsed;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Slot> newest_slot(const std::filesystem::path& path) {
  std::string text;
  try {
    text = hl_core::read_file(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::optional<Slot> newest;
  for (std::size_t offset = 0; offset < text.size() && offset < 2 * StretchNote::kSlotSize;
       offset += StretchNote::kSlotSize) {
    auto slot = parse_slot(std::string_view(text).substr(offset, StretchNote::kSlotSize));
    if (slot && (!newest || slot->number > newest->number)) newest = std::move(slot);
  }
  return newest;
}

struct AlignedFree {
  void operator()(char* bytes) const { ::operator delete[](bytes, std::align_val_t{kAlign}); }
};

}  // namespace

StretchNote::StretchNote(std::filesystem::path path) : path_(std::move(path)) {}

StretchNote::~StretchNote() = default;

void StretchNote::write(const Content& content) {
  hl_core::Json entries = hl_core::Json::array();
  for (const auto& entry : content.entries) {
    entries.push_back(hl_core::Json::array({entry.endpoint, entry.data}));
  }
  const std::string body = hl_core::to_json_text(entries);
  // Room for the header's numbers as well.
  if (body.size() + 100 > kSlotSize) throw std::length_error("the stretch note is too large");
  prepare();
  const std::uint64_t number = count_ + 1;
  const std::string head =
      fmt::format("{}{}\n{}\n{}\n", kMagic, number, content.after, body.size());
  const std::string text =
      fmt::format("{}{:016x}\n{}", head, fnv1a(body, fnv1a(head)), body);
  if (text.size() > kSlotSize) throw std::length_error("the stretch note is too large");
  const std::size_t room = (text.size() + kAlign - 1) / kAlign * kAlign;
  std::unique_ptr<char[], AlignedFree> buffer(
      static_cast<char*>(::operator new[](room, std::align_val_t{kAlign})));
  std::fill(text.copy(buffer.get(), text.size()) + buffer.get(), buffer.get() + room, '\0');
  // Only the sectors in use are written: 700 bytes of text go out as 1024, at offset 0 for an even
  // number and 65536 for an odd one. The buffer is zeroed up to a multiple of 4096, so write_at
  // may round up further to blocks of that size.
  write_at(*file_, buffer.get(), (text.size() + 511) / 512 * 512, (number % 2) * kSlotSize);
  // Counted only once the write has succeeded; after a failed try the next one takes the same slot
  // and leaves the last good note alone.
  count_ = number;
}

void StretchNote::prepare() {
  if (file_) return;
  // A note left by an earlier run numbers on from its newest slot.
  const auto old = newest_slot(path_);
  count_ = old ? old->number : 0;
  std::error_code error;
  // Measured before open_file, which creates a missing file. 69632 bytes is the size once both
  // first blocks exist.
  const bool whole = std::filesystem::file_size(path_, error) >= kSlotSize + kAlign && !error;
  file_.reset(open_file(path_));
  if (whole) return;
  // The first block of each slot is written once: a note written into a hole would make the
  // system allocate and zero a block, at several times the note's cost.
  std::unique_ptr<char[], AlignedFree> zeros(
      static_cast<char*>(::operator new[](kAlign, std::align_val_t{kAlign})));
  std::fill(zeros.get(), zeros.get() + kAlign, '\0');
  for (const std::size_t slot : {std::size_t{0}, kSlotSize}) {
    // The slot with the note still in force is spared: with number 5 on disk, only the block at
    // offset 0 is zeroed.
    if (!old || (old->number % 2) * kSlotSize != slot) write_at(*file_, zeros.get(), kAlign, slot);
  }
}

std::optional<StretchNote::Content> StretchNote::read() const {
  auto newest = newest_slot(path_);
  if (!newest) return std::nullopt;
  return std::move(newest->content);
}

}  // namespace hl_client
