#include "encode/quantize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "stream/soundfile.h"

namespace korvus::encode {

namespace {

// Noise transfer function 1 - z^-1: no noise at all at DC, so that a level
// between two codes is met on average, less noise than plain rounding below
// a sixth of the code rate and more above it, where it is less audible.
constexpr double ERROR_FEEDBACK = 1.0;

struct SortedLevels {
  std::vector<double> sound;
  std::vector<uint8_t> code;
};

// Distinct levels in rising order, each with the lowest code that makes it.
SortedLevels sorted_levels(std::span<const double> code_levels) {
  std::vector<uint8_t> order(code_levels.size());
  for (size_t code = 0; code < order.size(); ++code) order[code] = static_cast<uint8_t>(code);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint8_t a, uint8_t b) { return code_levels[a] < code_levels[b]; });
  SortedLevels levels;
  for (const uint8_t code : order) {
    if (!levels.sound.empty() && levels.sound.back() == code_levels[code]) continue;
    levels.sound.push_back(code_levels[code]);
    levels.code.push_back(code);
  }
  return levels;
}

}  // namespace

std::vector<uint8_t> quantize_with_error_feedback(std::span<const double> target,
                                                  std::span<const double> code_levels) {
  const SortedLevels levels = sorted_levels(code_levels);
  const double lowest = levels.sound.front();
  const double highest = levels.sound.back();
  // Past the ends of the range no level can pay the error back; a bound keeps
  // a long overload from winding the feedback up.
  const double error_bound = std::max(1.0, (highest - lowest) / 4);
  std::vector<uint8_t> codes(target.size());
  double previous_error = 0;
  for (size_t n = 0; n < target.size(); ++n) {
    const double wanted = target[n] - ERROR_FEEDBACK * previous_error;
    const auto above = std::lower_bound(levels.sound.begin(), levels.sound.end(), wanted);
    size_t index = static_cast<size_t>(above - levels.sound.begin());
    if (index == levels.sound.size() ||
        (index > 0 && wanted - levels.sound[index - 1] < *above - wanted)) {
      --index;
    }
    codes[n] = levels.code[index];
    previous_error = std::clamp(levels.sound[index] - wanted, -error_bound, error_bound);
  }
  return codes;
}

namespace {

constexpr unsigned CODES = 16;
constexpr size_t WINDOW_CODES = 4096;
constexpr size_t LOOKAHEAD_CODES = 256;
constexpr double UNREACHED = std::numeric_limits<double>::infinity();

// Where every code takes every level, after each of its applications.
struct Transitions {
  size_t states = 0;  // levels 0 to states - 1; 0 is never held
  unsigned applications = 1;
  // after[application][level * CODES + code]
  std::vector<std::array<uint8_t, 2>> after;
};

Transitions transitions_for(const DeltaDevice& device, uint8_t start_level) {
  Transitions table;
  table.states = std::max<size_t>(device.peak_level, start_level) + 1;
  table.applications = device.applications_per_code;
  table.after.resize(table.states * CODES);
  for (size_t level = 1; level < table.states; ++level) {
    for (uint8_t code = 0; code < CODES; ++code) {
      uint8_t decoded = static_cast<uint8_t>(level);
      auto& after = table.after[level * CODES + code];
      for (unsigned application = 0; application < table.applications; ++application) {
        after[application] = apply_delta(decoded, device.peak_level, code);
      }
    }
  }
  return table;
}

// Viterbi over codes [first, first + count) from start_level; returns the
// codes of the best path through them all.
std::vector<uint8_t> best_path(std::span<const double> target, const DeltaDevice& device,
                               const Transitions& table, size_t first, size_t count,
                               uint8_t start_level) {
  const size_t states = table.states;
  const unsigned applications = table.applications;
  std::vector<double> cost(states, UNREACHED), next_cost(states);
  std::vector<std::array<double, 2>> error(states);
  // Per code and reached level: the level it came from and the code taken.
  std::vector<uint8_t> from(count * states), code_taken(count * states);
  cost[start_level] = 0;
  for (size_t k = 0; k < count; ++k) {
    const size_t sample = (first + k) * applications;
    for (size_t level = 1; level < states; ++level) {
      for (unsigned a = 0; a < applications; ++a) {
        const double t = sample + a < target.size() ? target[sample + a] : target.back();
        const double miss = device.level_sound[level] - t;
        error[level][a] = miss * miss;
      }
    }
    std::fill(next_cost.begin(), next_cost.end(), UNREACHED);
    uint8_t* from_k = &from[k * states];
    uint8_t* code_k = &code_taken[k * states];
    for (size_t level = 1; level < states; ++level) {
      if (cost[level] == UNREACHED) continue;
      const auto* after = &table.after[level * CODES];
      for (uint8_t code = 0; code < CODES; ++code) {
        double total = cost[level] + error[after[code][0]][0];
        if (applications == 2) total += error[after[code][1]][1];
        const uint8_t reached = after[code][applications - 1];
        if (total < next_cost[reached]) {
          next_cost[reached] = total;
          from_k[reached] = static_cast<uint8_t>(level);
          code_k[reached] = code;
        }
      }
    }
    cost.swap(next_cost);
  }
  size_t level = static_cast<size_t>(std::min_element(cost.begin(), cost.end()) - cost.begin());
  std::vector<uint8_t> codes(count);
  for (size_t k = count; k-- > 0;) {
    codes[k] = code_taken[k * states + level];
    level = from[k * states + level];
  }
  return codes;
}

}  // namespace

std::vector<uint8_t> search_delta_codes(std::span<const double> target, const DeltaDevice& device,
                                        uint8_t start_level) {
  const Transitions table = transitions_for(device, start_level);
  const size_t code_count =
      (target.size() + device.applications_per_code - 1) / device.applications_per_code;
  std::vector<uint8_t> codes;
  codes.reserve(code_count);
  uint8_t level = start_level;
  for (size_t first = 0; first < code_count; first += WINDOW_CODES) {
    const size_t kept = std::min(WINDOW_CODES, code_count - first);
    const size_t searched = std::min(kept + LOOKAHEAD_CODES, code_count - first);
    const std::vector<uint8_t> path = best_path(target, device, table, first, searched, level);
    for (size_t k = 0; k < kept; ++k) {
      codes.push_back(path[k]);
      level = table.after[level * CODES + path[k]][device.applications_per_code - 1];
    }
  }
  return codes;
}

}  // namespace korvus::encode
