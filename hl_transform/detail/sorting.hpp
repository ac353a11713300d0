#pragma once
// Sorting for sequences that usually arrive in order already. Internal.

#include <algorithm>
#include <functional>

namespace hl_transform::detail {

/// std::stable_sort, skipped when the range is already in order: the check is linear, and
/// event sequences from the server and the watchers are mostly sorted.
template <class Iterator, class Less = std::less<>>
void stable_sort_if_needed(Iterator first, Iterator last, Less less = {}) {
  if (!std::is_sorted(first, last, less)) std::stable_sort(first, last, less);
}

}  // namespace hl_transform::detail
