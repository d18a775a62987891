#include "encode/quantize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "format/soundfile.h"

namespace korvus::encode {

namespace {

// Noise transfer function 1 - 0.5 z^-1: 6 dB less noise than plain rounding
// at low frequencies, where it is most audible, 3.5 dB more at the top of
// the band, and about 1 dB more in all. Full feedback (1 - z^-1) would
// silence the noise at DC but costs 3 dB in all, and with four or a handful
// of levels it turns quiet passages into a loud idle pattern.
constexpr double ERROR_FEEDBACK = 0.5;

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

std::vector<uint8_t> quantize_with_error_feedback(std::span<const float> target,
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

// One way into a level: the level it comes from, the code, and the level
// after the code's first application (the same as the end on the card).
struct Way {
  uint8_t from = 0;
  uint8_t code = 0;
  uint8_t between = 0;
};

// Every way into every level, and where each code takes each level.
struct Transitions {
  size_t states = 0;  // levels 0 to states - 1; 0 is never held
  unsigned applications = 1;
  std::vector<std::vector<Way>> ways_into;  // by the level reached
  std::vector<uint8_t> after;               // [level * CODES + code]: the level reached
};

Transitions transitions_for(const DeltaDevice& device, uint8_t start_level) {
  Transitions table;
  table.states = std::max<size_t>(device.peak_level, start_level) + 1;
  table.applications = device.applications_per_code;
  table.ways_into.resize(table.states);
  table.after.resize(table.states * CODES);
  for (size_t level = 1; level < table.states; ++level) {
    for (uint8_t code = 0; code < CODES; ++code) {
      uint8_t decoded = static_cast<uint8_t>(level);
      const uint8_t between = apply_delta(decoded, device.peak_level, code);
      if (table.applications == 2) apply_delta(decoded, device.peak_level, code);
      table.after[level * CODES + code] = decoded;
      table.ways_into[decoded].push_back({static_cast<uint8_t>(level), code, between});
    }
  }
  return table;
}

// Viterbi over codes [first, first + count) from start_level; returns the
// codes of the best path through them all. Each step takes, for every
// level, the cheapest way into it.
std::vector<uint8_t> best_path(std::span<const float> target, const DeltaDevice& device,
                               const Transitions& table, size_t first, size_t count,
                               uint8_t start_level) {
  const size_t states = table.states;
  const unsigned applications = table.applications;
  std::vector<double> cost(states, UNREACHED), next_cost(states);
  std::vector<double> first_error(states), last_error(states);
  // Per code and reached level: the way taken into it.
  std::vector<uint8_t> from(count * states), code_taken(count * states);
  cost[start_level] = 0;
  for (size_t k = 0; k < count; ++k) {
    const size_t sample = (first + k) * applications;
    const double t0 = sample < target.size() ? target[sample] : target.back();
    const double t1 = sample + 1 < target.size() ? target[sample + 1] : target.back();
    for (size_t level = 1; level < states; ++level) {
      const double sound = device.level_sound[level];
      first_error[level] = (sound - t0) * (sound - t0);
      last_error[level] = (sound - t1) * (sound - t1);
    }
    uint8_t* from_k = &from[k * states];
    uint8_t* code_k = &code_taken[k * states];
    for (size_t reached = 1; reached < states; ++reached) {
      double best = UNREACHED;
      Way best_way;
      for (const Way& way : table.ways_into[reached]) {
        // On the card the one output is the level reached; on the speaker
        // the first output is the level between.
        const double total = cost[way.from] + (applications == 2 ? first_error[way.between] : 0);
        if (total < best) {
          best = total;
          best_way = way;
        }
      }
      next_cost[reached] = best + (applications == 2 ? last_error[reached] : first_error[reached]);
      from_k[reached] = best_way.from;
      code_k[reached] = best_way.code;
    }
    next_cost[0] = UNREACHED;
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

std::vector<uint8_t> search_delta_codes(std::span<const float> target, const DeltaDevice& device,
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
      level = table.after[level * CODES + path[k]];
    }
  }
  return codes;
}

}  // namespace korvus::encode
