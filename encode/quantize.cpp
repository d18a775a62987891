#include "encode/quantize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "format/soundfile.h"

namespace korvus::encode {

void WindowedSearch::push(std::span<const float> target, std::vector<uint8_t>& codes) {
  pending_.insert(pending_.end(), target.begin(), target.end());
  const size_t window_samples = (WINDOW_CODES + LOOKAHEAD_CODES) * samples_per_code_;
  size_t first = 0;
  while (pending_.size() - first >= window_samples) {
    search(std::span<const float>(pending_).subspan(first, window_samples), WINDOW_CODES,
           WINDOW_CODES + LOOKAHEAD_CODES, codes);
    first += WINDOW_CODES * samples_per_code_;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(first));
}

void WindowedSearch::finish(std::vector<uint8_t>& codes) {
  size_t first = 0;
  while (first < pending_.size()) {
    const size_t left = (pending_.size() - first + samples_per_code_ - 1) / samples_per_code_;
    const size_t kept = std::min(WINDOW_CODES, left);
    const size_t searched = std::min(kept + LOOKAHEAD_CODES, left);
    search(std::span<const float>(pending_).subspan(first), kept, searched, codes);
    first += kept * samples_per_code_;
  }
  pending_.clear();
}

namespace {

constexpr double UNREACHED = std::numeric_limits<double>::infinity();

// How much of the A-weighted error counts beside the plain error, and the
// paths kept: measured on speech and music through korvus's render
// (korvus-encode-quality), where a weight of 0.2 or more lowers the weighted
// noise further but raises the plain noise above that of rounding, and
// more than two paths change neither by more than 0.1 dB.
constexpr double WEIGHT = 0.1;
constexpr unsigned PATHS = 2;
constexpr unsigned MAX_PATHS = 8;
// The plain error beyond rounding's that a window may have on the speaker:
// 0.0002 dB. After the render the search's plain SNR lies within 0.02 dB
// of rounding's, either side, as the pulses' place in their ticks, which
// the model leaves out, sounds a little different for other codes; with
// 0.001 dB it lay up to 0.03 dB below.
constexpr double SPEAKER_FLAT_ALLOWANCE = 1.00005;
constexpr size_t TABLE_CELLS = 256;

}  // namespace

LevelSearchSettings weighted_level_search(double rate_hz, bool speaker) {
  LevelSearchSettings settings{rate_hz, WEIGHT, PATHS};
  if (speaker) settings.flat_allowance = SPEAKER_FLAT_ALLOWANCE;
  return settings;
}

LevelSearchSettings plain_rounding(double rate_hz) { return {rate_hz, 0.0, 1}; }

LevelSearch::LevelSearch(std::span<const double> code_levels, const LevelSearchSettings& settings)
    : WindowedSearch(1), settings_(settings) {
  settings_.paths = std::clamp(settings_.paths, 1u, MAX_PATHS);
  // Distinct levels in rising order, each with the lowest code that makes it.
  std::vector<uint8_t> order(code_levels.size());
  for (size_t code = 0; code < order.size(); ++code) order[code] = static_cast<uint8_t>(code);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint8_t a, uint8_t b) { return code_levels[a] < code_levels[b]; });
  for (const uint8_t code : order) {
    if (!levels_.sound.empty() && levels_.sound.back() == code_levels[code]) continue;
    levels_.sound.push_back(code_levels[code]);
    levels_.code.push_back(code);
  }
  if (settings_.weight > 0) {
    weighting_ = direct_form(a_weighting(settings_.rate_hz));
    order_ = weighting_.a.size() - 1;
  }
  state_.assign(order_, 0.0);
  // A table over the levels' span and a little beyond, with cells finer
  // than the smallest step between levels.
  const double span = std::max(levels_.sound.back() - levels_.sound.front(), 1e-9);
  table_start_ = levels_.sound.front() - span / 4;
  table_scale_ = double(TABLE_CELLS) / (1.5 * span);
  first_above_.resize(TABLE_CELLS + 1);
  for (size_t cell = 0; cell <= TABLE_CELLS; ++cell) {
    const double value = table_start_ + double(cell) / table_scale_;
    first_above_[cell] =
        static_cast<uint8_t>(std::lower_bound(levels_.sound.begin(), levels_.sound.end(), value) -
                             levels_.sound.begin());
  }
}

namespace {

// The weighting filter's state in transposed direct form, whose first
// element is the weighted error's part from the errors before, and one
// more that is always 0: the state past the last, so that every element
// is found alike and the compiler may take them two at a time.
template <size_t ORDER>
using FilterState = std::array<double, ORDER + 1>;

// One path of the level search: its cost and its filter state.
template <size_t ORDER>
struct LevelPath {
  double cost = 0;
  double flat = 0;  // the plain part of the cost
  FilterState<ORDER> state{};
};

// The state after an error and its weighted error: s[j] = s[j + 1] +
// b[j + 1] e - a[j + 1] v; the element past the last stays 0.
template <size_t ORDER, typename Coefficients>
void advance(const FilterState<ORDER>& from, FilterState<ORDER>& to, double error, double weighted,
             const Coefficients& b, const Coefficients& a) {
  size_t j = 0;
  if constexpr (ORDER % 2 == 0) {
    // Two elements at a time, each by the same operations as alone.
    using Pair = double __attribute__((vector_size(16)));
    const Pair e = {error, error}, v = {weighted, weighted};
    for (; j < ORDER; j += 2) {
      Pair s, bj, aj;
      std::memcpy(&s, &from[j + 1], sizeof s);
      std::memcpy(&bj, &b[j + 1], sizeof bj);
      std::memcpy(&aj, &a[j + 1], sizeof aj);
      const Pair t = s + bj * e - aj * v;
      std::memcpy(&to[j], &t, sizeof t);
    }
  }
  for (; j < ORDER; ++j) to[j] = from[j + 1] + b[j + 1] * error - a[j + 1] * weighted;
}

struct LevelCandidate {
  double cost;
  double error;
  double weighted;
  unsigned parent;
  unsigned level;
};

}  // namespace

LevelSearch::Lookup LevelSearch::lookup() const {
  const auto last_cell = static_cast<unsigned>(first_above_.size() - 1);
  return {levels_.sound.data(),
          first_above_.data(),
          static_cast<unsigned>(levels_.sound.size()),
          last_cell,
          double(last_cell),
          table_start_,
          table_scale_};
}

inline unsigned LevelSearch::Lookup::level_above(double wanted) const {
  // The cell of the table, then at most a step or two to the first level at
  // or above wanted.
  const double position = (wanted - start) * scale;
  // Not a number (from samples at the edge of a float's range) takes the
  // first cell, as a position below the table does.
  const unsigned cell = !(position > 0)             ? 0
                        : position >= last_position ? last_cell
                                                    : static_cast<unsigned>(position);
  unsigned level = first_above[cell];
  while (level > 0 && sound[level - 1] >= wanted) --level;
  while (level < count && sound[level] < wanted) ++level;
  return level;
}

inline unsigned LevelSearch::Lookup::nearest_level(double wanted) const {
  const unsigned upper = level_above(wanted);
  const unsigned top = count - 1;
  if (upper > top) return top;
  if (upper == 0) return 0;
  return wanted - sound[upper - 1] <= sound[upper] - wanted ? upper - 1 : upper;
}

template <size_t ORDER>
void LevelSearch::search_with(std::span<const float> target, size_t kept, size_t searched,
                              double weight) {
  const unsigned width = weight > 0 ? settings_.paths : 1;
  if (width == 2 && ORDER > 0) {
    return std::isinf(settings_.flat_allowance)
               ? search_two<ORDER, false>(target, kept, searched, weight)
               : search_two<ORDER, true>(target, kept, searched, weight);
  }
  std::array<double, ORDER + 1> b{}, a{};
  if constexpr (ORDER > 0) {
    std::copy_n(weighting_.b.begin(), ORDER + 1, b.begin());
    std::copy_n(weighting_.a.begin(), ORDER + 1, a.begin());
  }
  const double b0 = b[0];
  // The error that minimises e^2 + weight (b0 e + p)^2 is -shift * p.
  const double shift = weight * b0 / (1 + weight * b0 * b0);
  const double* sound = levels_.sound.data();
  const auto top = static_cast<unsigned>(levels_.sound.size() - 1);
  std::array<LevelPath<ORDER>, MAX_PATHS> first, second;
  LevelPath<ORDER>* paths_now = first.data();
  LevelPath<ORDER>* paths_next = second.data();
  std::copy_n(state_.begin(), ORDER, paths_now[0].state.begin());
  parent_.resize(searched * width);
  level_taken_.resize(searched * width);
  uint8_t* const parents = parent_.data();
  uint8_t* const levels_taken = level_taken_.data();
  const Lookup levels = lookup();
  unsigned paths = 1;
  std::array<LevelCandidate, 2 * MAX_PATHS> candidates;
  for (size_t k = 0; k < searched; ++k) {
    const double x = target[k];
    unsigned count = 0;
    for (unsigned path = 0; path < paths; ++path) {
      const LevelPath<ORDER>& from = paths_now[path];
      const double past = ORDER > 0 ? from.state[0] : 0.0;
      // The levels on either side of the wanted one (one at the ends).
      const unsigned upper = levels.level_above(x - shift * past);
      const unsigned lower = upper > 0 ? upper - 1 : 0;
      for (unsigned level = lower; level <= std::min(upper, top); ++level) {
        const double error = sound[level] - x;
        const double weighted = b0 * error + past;
        const double cost = from.cost + error * error + weight * weighted * weighted;
        // The cheapest width candidates, in rising order of cost.
        if (count == width && cost >= candidates[width - 1].cost) continue;
        unsigned at = count < width ? count : width - 1;
        while (at > 0 && candidates[at - 1].cost > cost) {
          candidates[at] = candidates[at - 1];
          --at;
        }
        candidates[at] = {cost, error, weighted, path, level};
        if (count < width) ++count;
      }
    }
    for (unsigned path = 0; path < count; ++path) {
      const LevelCandidate& chosen = candidates[path];
      const LevelPath<ORDER>& from = paths_now[chosen.parent];
      LevelPath<ORDER>& to = paths_next[path];
      to.cost = chosen.cost;
      advance<ORDER>(from.state, to.state, chosen.error, chosen.weighted, b, a);
      parents[k * width + path] = static_cast<uint8_t>(chosen.parent);
      levels_taken[k * width + path] = static_cast<uint8_t>(chosen.level);
    }
    paths = count;
    std::swap(paths_now, paths_next);
  }
  // The cheapest path is the first; trace it back to the window's start.
  chosen_.resize(searched);
  unsigned path = 0;
  for (size_t k = searched; k-- > 0;) {
    chosen_[k] = level_taken_[k * width + path];
    path = parent_[k * width + path];
  }
  chosen_noise_ = noise_of<ORDER>(target, chosen_, kept);
}

template <size_t ORDER, bool HELD>
void LevelSearch::search_two(std::span<const float> target, size_t kept, size_t searched,
                             double weight) {
  // As search_with, for two paths: the two cheapest of the four candidates
  // are picked without branches, which the costs would mispredict. HELD:
  // each path's plain error so far is held to the allowance of rounding's
  // (rounded_) so far: a candidate beyond that ranks after every one within
  // it (by its plain error), so that the window mostly meets the allowance.
  std::array<double, ORDER + 1> b{}, a{};
  std::copy_n(weighting_.b.begin(), ORDER + 1, b.begin());
  std::copy_n(weighting_.a.begin(), ORDER + 1, a.begin());
  const double b0 = b[0];
  const double shift = weight * b0 / (1 + weight * b0 * b0);
  const double* sound = levels_.sound.data();
  const auto top = static_cast<unsigned>(levels_.sound.size() - 1);
  const double allowance = settings_.flat_allowance;
  constexpr double BEYOND = 1e15;  // far above any window's cost
  double rounding_flat = 0;
  std::array<LevelPath<ORDER>, 2> first, second, at_kept;
  LevelPath<ORDER>* paths = first.data();
  LevelPath<ORDER>* next = second.data();
  std::copy_n(state_.begin(), ORDER, paths[0].state.begin());
  paths[1] = paths[0];
  paths[1].cost = UNREACHED;  // one path until there are two candidates
  parent_.resize(searched * 2);
  level_taken_.resize(searched * 2);
  uint8_t* const parents = parent_.data();
  uint8_t* const levels_taken = level_taken_.data();
  const uint8_t* const rounded = rounded_.data();
  const Lookup levels = lookup();
  for (size_t k = 0; k < searched; ++k) {
    const double x = target[k];
    double budget = 0;
    if constexpr (HELD) {
      const double rounding_error = sound[rounded[k]] - x;
      rounding_flat += rounding_error * rounding_error;
      budget = allowance * rounding_flat;
    }
    std::array<double, 4> cost, rank, flat, error, weighted;
    std::array<unsigned, 4> level;
    for (unsigned path = 0; path < 2; ++path) {
      const LevelPath<ORDER>& from = paths[path];
      const double past = from.state[0];
      const unsigned upper = levels.level_above(x - shift * past);
      const unsigned lower = upper > 0 ? upper - 1 : 0;
      const unsigned higher = std::min(upper, top);
      for (unsigned side = 0; side < 2; ++side) {
        const unsigned at = 2 * path + side;
        level[at] = side == 0 ? lower : higher;
        error[at] = sound[level[at]] - x;
        weighted[at] = b0 * error[at] + past;
        cost[at] = from.cost + error[at] * error[at] + weight * weighted[at] * weighted[at];
        flat[at] = from.flat + error[at] * error[at];
        if constexpr (HELD) {
          rank[at] = flat[at] <= budget ? cost[at] : BEYOND + flat[at];
        } else {
          rank[at] = cost[at];
        }
      }
      // At the ends there is one level only.
      if (higher == lower) rank[2 * path + 1] = UNREACHED;
      if constexpr (HELD) {
        if (from.cost == UNREACHED) rank[2 * path] = rank[2 * path + 1] = UNREACHED;
      }
    }
    // The cheapest, the earlier of equals, then the cheapest of the rest,
    // by comparisons turned into numbers rather than branches.
    const unsigned first_pair = unsigned(rank[1] < rank[0]);
    const unsigned second_pair = 2 + unsigned(rank[3] < rank[2]);
    const unsigned later = unsigned(rank[second_pair] < rank[first_pair]);
    const unsigned best = later ? second_pair : first_pair;
    const unsigned best_rival = best ^ 1;
    const unsigned other_pair = later ? first_pair : second_pair;
    const unsigned rival_later = best_rival > other_pair;
    const bool rival_wins =
        rival_later ? rank[best_rival] < rank[other_pair] : rank[best_rival] <= rank[other_pair];
    const unsigned runner = rival_wins ? best_rival : other_pair;
    const std::array<unsigned, 2> picked = {best, runner};
    for (unsigned path = 0; path < 2; ++path) {
      const unsigned at = picked[path];
      next[path].cost = rank[at] == UNREACHED ? UNREACHED : cost[at];
      next[path].flat = flat[at];
      advance<ORDER>(paths[at / 2].state, next[path].state, error[at], weighted[at], b, a);
      parents[k * 2 + path] = static_cast<uint8_t>(at / 2);
      levels_taken[k * 2 + path] = static_cast<uint8_t>(level[at]);
    }
    std::swap(paths, next);
    if (k + 1 == kept) std::copy_n(paths, 2, at_kept.begin());
  }
  chosen_.resize(searched);
  unsigned path = 0;
  for (size_t k = searched; k-- > 0;) {
    if (k + 1 == kept) {
      // The chosen path as it stood after the kept codes.
      const LevelPath<ORDER>& then = at_kept[path];
      chosen_noise_.plain = then.flat;
      chosen_noise_.weighted = (then.cost - then.flat) / weight;
      chosen_noise_.state.assign(then.state.begin(), then.state.begin() + ORDER);
    }
    chosen_[k] = level_taken_[k * 2 + path];
    path = parent_[k * 2 + path];
  }
}

template <size_t ORDER>
LevelSearch::Noise LevelSearch::noise_of(std::span<const float> target,
                                         std::span<const uint8_t> levels, size_t kept) const {
  Noise noise;
  FilterState<ORDER> state{};
  std::copy_n(state_.begin(), ORDER, state.begin());
  if constexpr (ORDER > 0) {
    std::array<double, ORDER + 1> b{}, a{};
    std::copy_n(weighting_.b.begin(), ORDER + 1, b.begin());
    std::copy_n(weighting_.a.begin(), ORDER + 1, a.begin());
    FilterState<ORDER> next{};
    for (size_t k = 0; k < kept; ++k) {
      const double error = levels_.sound[levels[k]] - target[k];
      const double weighted = b[0] * error + state[0];
      noise.plain += error * error;
      noise.weighted += weighted * weighted;
      advance<ORDER>(state, next, error, weighted, b, a);
      state = next;
    }
  }
  noise.state.assign(state.begin(), state.begin() + ORDER);
  return noise;
}

void LevelSearch::keep(std::span<const uint8_t> levels, size_t kept, const Noise& noise,
                       std::vector<uint8_t>& codes) {
  const size_t first = codes.size();
  codes.resize(first + kept);
  uint8_t* const out = codes.data() + first;
  const uint8_t* const code = levels_.code.data();
  for (size_t k = 0; k < kept; ++k) out[k] = code[levels[k]];
  state_ = noise.state;
}

void LevelSearch::search(std::span<const float> target, size_t kept, size_t searched,
                         std::vector<uint8_t>& codes) {
  const bool held = !std::isinf(settings_.flat_allowance);
  if (settings_.weight <= 0 || held) {
    rounded_.resize(searched);
    const Lookup levels = lookup();
    uint8_t* const rounded = rounded_.data();
    for (size_t k = 0; k < searched; ++k) {
      rounded[k] = static_cast<uint8_t>(levels.nearest_level(target[k]));
    }
  }
  const auto run = [&]<size_t ORDER>() {
    if (settings_.weight <= 0)
      return keep(rounded_, kept, noise_of<ORDER>(target, rounded_, 0), codes);
    search_with<ORDER>(target, kept, searched, settings_.weight);
    const Noise& noise = chosen_noise_;
    if (held) {
      // Rounded instead where the search fails the allowance or gains no
      // weighted error.
      const Noise rounding = noise_of<ORDER>(target, rounded_, kept);
      if (noise.plain > settings_.flat_allowance * rounding.plain ||
          noise.weighted >= rounding.weighted) {
        return keep(rounded_, kept, rounding, codes);
      }
    }
    keep(chosen_, kept, noise, codes);
  };
  switch (order_) {
    case 0:
      return run.template operator()<0>();
    case WEIGHTING_ORDER:
      return run.template operator()<WEIGHTING_ORDER>();
    default:
      throw std::logic_error("no level search for this weighting");
  }
}

std::vector<uint8_t> search_level_codes(std::span<const float> target,
                                        std::span<const double> code_levels,
                                        const LevelSearchSettings& settings) {
  LevelSearch search(code_levels, settings);
  std::vector<uint8_t> codes;
  codes.reserve(target.size());
  search.push(target, codes);
  search.finish(codes);
  return codes;
}

namespace {
constexpr unsigned CODES = 16;
}  // namespace

DeltaSearch::DeltaSearch(const DeltaDevice& device, uint8_t start_level)
    : WindowedSearch(device.applications_per_code), device_(device), level_(start_level) {
  states_ = std::max<size_t>(device.peak_level, start_level) + 1;
  after_.resize(states_ * CODES);
  std::vector<std::vector<Way>> ways_into(states_);
  for (size_t level = 1; level < states_; ++level) {
    for (uint8_t code = 0; code < CODES; ++code) {
      uint8_t decoded = static_cast<uint8_t>(level);
      const uint8_t between = apply_delta(decoded, device.peak_level, code);
      if (device.applications_per_code == 2) apply_delta(decoded, device.peak_level, code);
      after_[level * CODES + code] = decoded;
      // Ways that pass the same levels cost the same: the lowest code serves.
      std::vector<Way>& into = ways_into[decoded];
      const bool known = std::any_of(into.begin(), into.end(), [&](const Way& way) {
        return way.from == level && way.between == between;
      });
      if (!known) into.push_back({static_cast<uint8_t>(level), code, between});
    }
  }
  for (const std::vector<Way>& into : ways_into) {
    ways_at_.push_back(static_cast<uint32_t>(ways_.size()));
    ways_.insert(ways_.end(), into.begin(), into.end());
  }
  ways_at_.push_back(static_cast<uint32_t>(ways_.size()));
}

void DeltaSearch::search(std::span<const float> target, size_t kept, size_t searched,
                         std::vector<uint8_t>& codes) {
  const size_t states = states_;
  const bool twice = device_.applications_per_code == 2;
  const std::vector<double>& level_sound = device_.level_sound;
  std::vector<double> cost(states, UNREACHED), next_cost(states, UNREACHED);
  std::vector<double> first_error(states), last_error(states);
  way_taken_.resize(searched * states);
  cost[level_] = 0;
  for (size_t k = 0; k < searched; ++k) {
    const size_t sample = k * device_.applications_per_code;
    const double t0 = sample < target.size() ? target[sample] : target.back();
    const double t1 = sample + 1 < target.size() ? target[sample + 1] : target.back();
    for (size_t level = 1; level < states; ++level) {
      const double sound = level_sound[level];
      first_error[level] = (sound - t0) * (sound - t0);
      last_error[level] = (sound - t1) * (sound - t1);
    }
    uint16_t* taken = &way_taken_[k * states];
    for (size_t reached = 1; reached < states; ++reached) {
      double best = UNREACHED;
      uint32_t best_way = ways_at_[reached];
      const uint32_t end = ways_at_[reached + 1];
      if (twice) {
        // On the speaker the first output is the level between.
        for (uint32_t w = ways_at_[reached]; w < end; ++w) {
          const double total = cost[ways_[w].from] + first_error[ways_[w].between];
          if (total < best) {
            best = total;
            best_way = w;
          }
        }
        next_cost[reached] = best + last_error[reached];
      } else {
        for (uint32_t w = ways_at_[reached]; w < end; ++w) {
          const double total = cost[ways_[w].from];
          if (total < best) {
            best = total;
            best_way = w;
          }
        }
        next_cost[reached] = best + first_error[reached];
      }
      taken[reached] = static_cast<uint16_t>(best_way);
    }
    cost.swap(next_cost);
  }
  size_t level = static_cast<size_t>(std::min_element(cost.begin(), cost.end()) - cost.begin());
  std::vector<uint8_t> path(searched);
  for (size_t k = searched; k-- > 0;) {
    const Way& way = ways_[way_taken_[k * states + level]];
    path[k] = way.code;
    level = way.from;
  }
  for (size_t k = 0; k < kept; ++k) {
    codes.push_back(path[k]);
    level_ = after_[level_ * CODES + path[k]];
  }
}

std::vector<uint8_t> delta_ramp_codes(std::span<const float> target, const DeltaDevice& device,
                                      uint8_t& level, RampWay way) {
  // Lowering by one, holding, raising by one: the codes' steps are 1, 0, 1.
  constexpr double TIE = 1e-9;
  constexpr std::array<std::pair<int, uint8_t>, 3> MOVES = {{{0, 7}, {-1, 6}, {1, 9}}};
  const int highest = int(device.level_sound.size()) - 1;
  // The quietest sound but silence that the device makes.
  double quietest = std::numeric_limits<double>::infinity();
  for (size_t candidate = 1; candidate <= device.peak_level; ++candidate) {
    const double sound = device.level_sound[candidate];
    if (sound > 0) quietest = std::min(quietest, sound);
  }
  std::vector<uint8_t> codes;
  codes.reserve(target.size() / 2 + 1);
  double owed = 0;  // the sound the ramp has made so far less the target's
  for (size_t n = 0; n < target.size(); n += 2) {
    const double t1 = target[n];
    const double t2 = n + 1 < target.size() ? target[n + 1] : target[n];
    // Where several levels sound alike (the speaker is silent for every
    // pulse longer than the tick), the one nearest to the others is aimed
    // at, so that the ramp leaves them when the target does.
    int aim = 1;
    for (int candidate = 1; candidate <= highest; ++candidate) {
      if (std::fabs(device.level_sound[size_t(candidate)] - t2) <
          std::fabs(device.level_sound[size_t(aim)] - t2)) {
        aim = candidate;
      }
    }
    int best_step = 0;
    uint8_t best_code = MOVES[0].second;
    double best = std::numeric_limits<double>::infinity();
    int best_distance = 0;
    for (const auto& [step, code] : MOVES) {
      const int between = int(level) + step;
      const int reached = int(level) + 2 * step;
      // No clamp: at 1, at the peak, or above the peak, where any raise clamps.
      if (reached < 1 || reached > highest || (step > 0 && reached > device.peak_level)) continue;
      // A ramp in raises the level (lowers the speaker's sound) only once
      // the target is past 3/4 of the quietest sound: before that it only steps
      // down, so that at a lower volume, whose ceiling clamps a raise, the
      // file stays silent for as long.
      if (way == RampWay::in && step > 0 && t2 < 0.75 * quietest) continue;
      // The sound owed after the code, and how far the level it reaches is
      // from the target: the second keeps the alternation to one step.
      const double owing = owed + (device.level_sound[size_t(between)] - t1) +
                           (device.level_sound[size_t(reached)] - t2);
      const double off = device.level_sound[size_t(reached)] - t2;
      const double after = owing * owing + off * off;
      const int distance = std::abs(reached - aim);
      if (after < best - TIE || (after < best + TIE && distance < best_distance)) {
        best = after;
        best_step = step;
        best_code = code;
        best_distance = distance;
      }
    }
    owed += (device.level_sound[size_t(level + best_step)] - t1) +
            (device.level_sound[size_t(level + 2 * best_step)] - t2);
    level = static_cast<uint8_t>(level + 2 * best_step);
    codes.push_back(best_code);
  }
  return codes;
}

std::vector<uint8_t> level_ramp_codes(std::span<const float> target,
                                      std::span<const double> code_levels, double largest_step) {
  // Distinct levels in rising order, each with the lowest code that makes it.
  std::vector<std::pair<double, uint8_t>> levels;
  for (size_t code = 0; code < code_levels.size(); ++code) {
    levels.emplace_back(code_levels[code], static_cast<uint8_t>(code));
  }
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               levels.end());
  std::vector<uint8_t> codes;
  codes.reserve(target.size());
  double owed = 0;  // the sound made so far less the target's
  for (const float sample : target) {
    const double wanted = std::clamp(double(sample), levels.front().first, levels.back().first);
    const auto above =
        std::lower_bound(levels.begin(), levels.end(), std::pair(wanted, uint8_t{0}));
    const auto upper = above == levels.end() ? levels.end() - 1 : above;
    const auto lower = upper == levels.begin() || upper->first == wanted ? upper : upper - 1;
    if (upper->first - lower->first > largest_step) owed = 0;
    const bool up =
        std::fabs(owed + upper->first - wanted) < std::fabs(owed + lower->first - wanted);
    const auto& [sound, code] = up ? *upper : *lower;
    owed += sound - wanted;
    codes.push_back(code);
  }
  return codes;
}

std::vector<uint8_t> search_delta_codes(std::span<const float> target, const DeltaDevice& device,
                                        uint8_t start_level) {
  DeltaSearch search(device, start_level);
  std::vector<uint8_t> codes;
  search.push(target, codes);
  search.finish(codes);
  return codes;
}

}  // namespace korvus::encode
