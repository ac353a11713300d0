#pragma once
// The public surface of the event-transform library: pure functions over event sequences.

#include "hl_transform/chunk_events_by_key.hpp"
#include "hl_transform/classify.hpp"
#include "hl_transform/filter_keyvals.hpp"
#include "hl_transform/filter_period_intersect.hpp"
#include "hl_transform/flood.hpp"
#include "hl_transform/heartbeats.hpp"
#include "hl_transform/merge_events_by_keys.hpp"
#include "hl_transform/simplify.hpp"
#include "hl_transform/sort_by.hpp"
#include "hl_transform/split_url_events.hpp"
#include "hl_transform/types.hpp"
#include "hl_transform/union_no_overlap.hpp"
