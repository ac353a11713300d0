// Throughput of the event transforms on generated days, weeks and years of events, beside two
// baselines measured in the same run: a raw PCRE2 JIT match loop over the same texts and rules
// (for categorize) and std::stable_sort of a copy of the same events (for flood and the period
// functions; every one of them must copy and sort its input too).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <algorithm>
#include <map>
#include <random>

#include "bench/fixtures.hpp"
#include "hl_transform/hl_transform.hpp"

namespace {

using hl_bench::afk_events;
using hl_bench::not_afk_events;
using hl_bench::window_events;
using hl_transform::Events;

std::size_t n_of(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

// Call this after the loop, when the iteration count is final. Items are window events only:
// benchmarks that also take AFK events do not count those.
void finish(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Rows are an array of path and rule, and their order is kept. Callers build the classes before
// their loops, so this work is not timed.
hl_transform::CategoryClasses category_classes() {
  hl_transform::CategoryClasses classes;
  for (const auto& row : hl_bench::category_rules()) {
    classes.emplace_back(row[0].get<hl_transform::Category>(), hl_transform::Rule(row[1]));
  }
  return classes;
}

void BM_StableSortBaseline(benchmark::State& state) {
  // The first use of a size generates its events here, ahead of the loop, so generation stays out
  // of the figures. The same holds for the other benchmarks.
  const Events& events = window_events(n_of(state));
  for (auto _ : state) {
    // Sorting works in place, so each pass needs a new copy of the shared list, and the cost of
    // copying is part of the baseline.
    Events copy = events;
    std::stable_sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
  finish(state);
}

void BM_Flood(benchmark::State& state) {
  const Events& events = window_events(n_of(state));
  // Handing the result to DoNotOptimize keeps the compiler from dropping a call whose result is
  // otherwise unused.
  for (auto _ : state) benchmark::DoNotOptimize(hl_transform::flood(events));
  finish(state);
}

// The same events out of order: the functions above skip sorting input that is in order
// already, and this shows what an unordered input costs.
const Events& shuffled_windows(std::size_t n) {
  static std::map<std::size_t, Events> cache;
  auto found = cache.find(n);
  if (found == cache.end()) {
    // The shuffle works on a copy, because the list from window_events is shared and the other
    // benchmarks rely on its time order.
    Events events = window_events(n);
    // The fixed seed gives the same order for a size on every run, and the cache gives both
    // shuffled benchmarks the very same list.
    std::mt19937 rng(7);
    std::shuffle(events.begin(), events.end(), rng);
    found = cache.emplace(n, std::move(events)).first;
  }
  return found->second;
}

void BM_FloodShuffled(benchmark::State& state) {
  const Events& events = shuffled_windows(n_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(hl_transform::flood(events));
  finish(state);
}

void BM_FilterPeriodIntersectShuffled(benchmark::State& state) {
  const Events& events = shuffled_windows(n_of(state));
  // Only the events are out of order; the filter periods stay sorted.
  const Events& filters = not_afk_events(n_of(state));
  for (auto _ : state) {
    benchmark::DoNotOptimize(hl_transform::filter_period_intersect(events, filters));
  }
  finish(state);
}

void BM_FilterPeriodIntersect(benchmark::State& state) {
  const Events& events = window_events(n_of(state));
  const Events& filters = not_afk_events(n_of(state));
  for (auto _ : state) {
    benchmark::DoNotOptimize(hl_transform::filter_period_intersect(events, filters));
  }
  finish(state);
}

void BM_PeriodUnion(benchmark::State& state) {
  Events events = window_events(n_of(state));
  // Both kinds of AFK event are used here. They lie end to end, each starting where the one before
  // stops, whereas the not-AFK list has gaps.
  Events afk = afk_events(n_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(hl_transform::period_union(events, afk));
  finish(state);
}

void BM_UnionNoOverlap(benchmark::State& state) {
  const Events& events = window_events(n_of(state));
  const Events& afk = not_afk_events(n_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(hl_transform::union_no_overlap(afk, events));
  finish(state);
}

// What categorize has to do at least: every rule against the data's texts until one matches.
void BM_RawPcre2Baseline(benchmark::State& state) {
  const Events& events = window_events(n_of(state));
  std::vector<pcre2_code*> codes;
  for (const auto& row : hl_bench::category_rules()) {
    const auto pattern = row[1]["regex"].get<std::string>();
    // Titles hold characters such as é and the bullet, so patterns and texts are handled as UTF-8
    // characters rather than bytes.
    uint32_t options = PCRE2_UTF | PCRE2_UCP;
    // Rows without an ignore_case entry count as case-sensitive.
    if (row[1].value("ignore_case", false)) options |= PCRE2_CASELESS;
    int error;
    PCRE2_SIZE offset;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     options, &error, &offset, nullptr);
    // pcre2_jit_match only works on a pattern that has been through this step; otherwise it
    // returns an error, which the loop below would count as no match.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    codes.push_back(code);
  }
  // One pair of offsets is enough, as only the fact of a match is used. The block is reused for
  // all the matches, so the loop allocates nothing for them.
  pcre2_match_data* match = pcre2_match_data_create(1, nullptr);
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const auto& event : events) {
      // A match ends the search through this event's texts for the current rule only, and the next
      // rule is still tried. With app "Slack" and title "plan - GitHub 7 - Slack", the Programming
      // rule and the IM rule each add one hit, so the event adds 2, although Slack appears in both
      // texts.
      for (pcre2_code* code : codes) {
        for (auto it = event.data().cbegin(); it != event.data().cend(); ++it) {
          const auto& value = *it;
          if (!value.is_string()) continue;
          const auto& text = value.get_ref<const std::string&>();
          // The direct JIT call skips PCRE2's check that the text is valid UTF-8, so the texts
          // must be valid already. Any negative result, whether no match or an error, adds no hit.
          if (pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                              match, nullptr) >= 0) {
            ++hits;
            break;
          }
        }
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  pcre2_match_data_free(match);
  for (pcre2_code* code : codes) pcre2_code_free(code);
  finish(state);
}

void BM_Categorize(benchmark::State& state) {
  // This one list is passed in every pass, unlike in BM_CategorizeFresh, which builds a new one
  // each time.
  Events events = window_events(n_of(state));
  const auto classes = category_classes();
  for (auto _ : state) benchmark::DoNotOptimize(hl_transform::categorize(events, classes));
  finish(state);
}

// Events never categorized before, each with data of its own (as a query's events are): the
// fresh copies are made outside the timed part.
void BM_CategorizeFresh(benchmark::State& state) {
  const Events& source = window_events(n_of(state));
  const auto classes = category_classes();
  for (auto _ : state) {
    state.PauseTiming();
    Events events;
    events.reserve(source.size());
    for (const auto& event : source) {
      events.push_back(event);
      // Building a new Json from the old one makes a deep copy, so no event shares its data with
      // the cached source.
      events.back().set_data(hl_core::Json(event.data()));
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(hl_transform::categorize(events, classes));
    state.PauseTiming();
    events = Events();  // freed outside the timed part too
    state.ResumeTiming();
  }
  finish(state);
}

void BM_Tag(benchmark::State& state) {
  Events events = window_events(n_of(state));
  hl_transform::TagClasses classes;
  for (const auto& row : hl_bench::category_rules()) {
    // The tag is the last part of the path, so Work, Programming, Hourloom becomes "Hourloom". Two
    // rows end in "Video" and therefore give the same tag. No path may be empty, as back() needs
    // an element.
    classes.emplace_back(row[0].back().get<std::string>(), hl_transform::Rule(row[1]));
  }
  for (auto _ : state) benchmark::DoNotOptimize(hl_transform::tag(events, classes));
  finish(state);
}

void BM_MergeEventsByKeys(benchmark::State& state) {
  const Events& events = window_events(n_of(state));
  for (auto _ : state) {
    // Apps, word pairs and the number in the title allow 18 * 24 * 24 * 1000, or over 10 million,
    // combinations before any prefix. Even a million events therefore have mostly distinct keys,
    // which makes this a case with very many groups.
    benchmark::DoNotOptimize(hl_transform::merge_events_by_keys(events, {"app", "title"}));
  }
  finish(state);
}

void BM_ChunkEventsByKey(benchmark::State& state) {
  const Events& events = window_events(n_of(state));
  // The app is drawn anew for each event, so two neighbours share one only about once in 18 times
  // and runs of equal values are short.
  for (auto _ : state) benchmark::DoNotOptimize(hl_transform::chunk_events_by_key(events, "app"));
  finish(state);
}

void BM_SortByDuration(benchmark::State& state) {
  const Events& events = window_events(n_of(state));
  // Durations are random and unrelated to the time order, so the input is not already sorted for
  // this function.
  for (auto _ : state) benchmark::DoNotOptimize(hl_transform::sort_by_duration(events));
  finish(state);
}

void BM_SplitUrlEvents(benchmark::State& state) {
  Events events = window_events(n_of(state));
  // About one event in six has a url, each with a host, a path, a query and a fragment; the rest
  // have none.
  for (auto _ : state) benchmark::DoNotOptimize(hl_transform::split_url_events(events));
  finish(state);
}

void BM_SimplifyString(benchmark::State& state) {
  const Events& events = window_events(n_of(state));
  // About one title in ten carries a counter in brackets and one in twelve a bullet, so most
  // titles have neither.
  for (auto _ : state) benchmark::DoNotOptimize(hl_transform::simplify_string(events));
  finish(state);
}

// The macro continues the BENCHMARK expression it follows, and the semicolon comes from the line
// that uses it. A size added here applies to every benchmark below.
#define HL_SIZES ->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)

BENCHMARK(BM_StableSortBaseline) HL_SIZES;
BENCHMARK(BM_Flood) HL_SIZES;
BENCHMARK(BM_FilterPeriodIntersect) HL_SIZES;
BENCHMARK(BM_FloodShuffled) HL_SIZES;
BENCHMARK(BM_FilterPeriodIntersectShuffled) HL_SIZES;
BENCHMARK(BM_PeriodUnion) HL_SIZES;
BENCHMARK(BM_UnionNoOverlap) HL_SIZES;
BENCHMARK(BM_RawPcre2Baseline) HL_SIZES;
BENCHMARK(BM_Categorize) HL_SIZES;
BENCHMARK(BM_CategorizeFresh) HL_SIZES;
BENCHMARK(BM_Tag) HL_SIZES;
BENCHMARK(BM_MergeEventsByKeys) HL_SIZES;
BENCHMARK(BM_ChunkEventsByKey) HL_SIZES;
BENCHMARK(BM_SortByDuration) HL_SIZES;
BENCHMARK(BM_SplitUrlEvents) HL_SIZES;
BENCHMARK(BM_SimplifyString) HL_SIZES;

}  // namespace


