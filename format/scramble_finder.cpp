#include "format/scramble_finder.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "format/soundfile.h"

namespace korvus {

namespace {

constexpr unsigned CANDIDATES = 256;
// The mask sequence repeats every 256 nibbles, 128 payload bytes.
constexpr size_t MASK_PERIOD_BYTES = 128;
// Fewer scored bytes than this give no guess at all.
constexpr size_t MIN_SCORED_BYTES = 16;
// Random payloads put the best candidate a quarter of a standard deviation
// ahead of the next on average, and less than 2 in many thousands of tries;
// a lead of 8 is full confidence.
constexpr double FULL_CONFIDENCE_SIGMAS = 8;
// The candidate 128 away from another flips bit 3 of every code.
constexpr uint8_t PARTNER_DISTANCE = 0x80;
// The candidates after the best that its lead is measured against.
constexpr unsigned RIVALS = 4;
// A stretch of codes that stays on one side of 8 gives one standard
// deviation of evidence per this many codes (0.5 s of sound at the lowest
// common rate, 14914 codes a second, gives full confidence).
constexpr double CODES_PER_ONE_SIDED_SIGMA = 1000;
// A partner closer than this counts as tied.
constexpr double PARTNER_TIE_SIGMAS = 4;

// A delta code's move of the level, with its direction.
constexpr std::array<int8_t, 16> SIGNED_STEPS = [] {
  std::array<int8_t, 16> steps{};
  for (unsigned code = 0; code < 16; ++code) {
    const int step = DELTA_STEPS[code];
    steps[code] = static_cast<int8_t>(code >= 8 ? step : -step);
  }
  return steps;
}();

// What a decoded code is scored on: type 0's value itself, the delta types'
// signed step.
constexpr int code_value(bool delta, unsigned code) {
  return delta ? SIGNED_STEPS[code] : static_cast<int>(code);
}

// The delta level's range on the card, the widest that a decoder keeps.
constexpr int16_t LOWEST_LEVEL = 1;
constexpr int16_t HIGHEST_LEVEL = 31;
// How much a level pushed past its range weighs against a big step: a lot,
// since the right codes need not push it at all.
constexpr int16_t OVERSHOOT_WEIGHT = 80;

// The roughness of one decoded code, and the state that it leaves for the
// next (the starting state: 0 for type 0, the start level for the others).
// Type 0: the squared jump from the previous value. The delta types: the
// squared step, plus how far it pushes the level past its range. An encoder
// keeps the level within the range, so the right codes leave it there; wrong
// ones let it drift against the bounds, even those that turn a sound's
// biggest steps into holds and so look smoother than the sound.
template <bool DELTA>
constexpr int16_t code_cost(int16_t value, int16_t& state) {
  if (!DELTA) {
    const auto change = static_cast<int16_t>(value - state);
    state = value;
    return static_cast<int16_t>(change * change);
  }
  const auto moved = static_cast<int16_t>(state + value);
  const int16_t kept = std::min(std::max(moved, LOWEST_LEVEL), HIGHEST_LEVEL);
  // Written without abs() so that it stays in 16-bit lanes.
  const int16_t overshoot =
      std::max(static_cast<int16_t>(moved - kept), static_cast<int16_t>(kept - moved));
  state = kept;
  return static_cast<int16_t>(value * value + OVERSHOOT_WEIGHT * overshoot);
}

template <bool DELTA>
constexpr int16_t STARTING_STATE = DELTA ? DELTA_START_LEVEL : 0;

// VALUES[raw][q]: the value of a raw nibble decoded with the counter at q.
// Row raw from q = k mod 256 on holds the values of nibble k for the
// candidates 0 to 255 side by side, so that all of them are scored at once.
using ValueTable = std::array<std::array<int8_t, 2 * CANDIDATES>, 16>;

constexpr ValueTable make_values(bool delta) {
  ValueTable values{};
  for (unsigned raw = 0; raw < 16; ++raw) {
    for (unsigned counter = 0; counter < 2 * CANDIDATES; ++counter) {
      const unsigned code = raw ^ code_mask(static_cast<uint8_t>(counter));
      values[raw][counter] = static_cast<int8_t>(code_value(delta, code));
    }
  }
  return values;
}

constexpr ValueTable FOUR_BIT_VALUES = make_values(false);
constexpr ValueTable DELTA_VALUES = make_values(true);

// The length of leading silence to pass over. A sound that holds still
// (a constant code, or the delta types' hold codes in turn) makes payload
// that repeats with the mask, every 128 bytes; so does padding. Whole
// periods are skipped up to the last one before the payload changes. All of
// the prefix repeating skips nothing: the silence is all there is.
size_t leading_silence_bytes(std::span<const uint8_t> payload) {
  size_t first_change = MASK_PERIOD_BYTES;
  while (first_change < payload.size() &&
         payload[first_change] == payload[first_change - MASK_PERIOD_BYTES]) {
    ++first_change;
  }
  if (first_change >= payload.size()) return 0;
  return (first_change - MASK_PERIOD_BYTES) / MASK_PERIOD_BYTES * MASK_PERIOD_BYTES;
}

struct Scores {
  std::array<uint32_t, CANDIDATES> roughness{};
};

// Adds the cost of one nibble to every candidate's block sum. All 256 are
// scored side by side in 16-bit lanes, so that the loop vectorises.
template <bool DELTA>
void score_nibble(const int8_t* row, std::array<int16_t, CANDIDATES>& states,
                  std::array<int16_t, CANDIDATES>& block) {
  for (unsigned candidate = 0; candidate < CANDIDATES; ++candidate) {
    const auto cost = code_cost<DELTA>(row[candidate], states[candidate]);
    block[candidate] = static_cast<int16_t>(block[candidate] + cost);
  }
}

// Scores the bytes from payload[first] on for every candidate.
template <bool DELTA>
Scores score_candidates(const ValueTable& values, std::span<const uint8_t> payload, size_t first) {
  // A nibble costs at most 900 (a step of 10 that overshoots by 10), so a
  // block of 32 nibbles, and one more, fits a 16-bit sum.
  constexpr size_t BLOCK_BYTES = 16;
  Scores scores;
  std::array<int16_t, CANDIDATES> states;
  states.fill(STARTING_STATE<DELTA>);
  std::array<int16_t, CANDIDATES> block{};
  // The counter holds start + k while nibble k (from 1) is decoded; the
  // first nibble only sets the states.
  unsigned nibble_index = static_cast<unsigned>(2 * first + 1);
  auto row = [&](unsigned raw) { return &values[raw][nibble_index++ & (CANDIDATES - 1)]; };
  score_nibble<DELTA>(row(payload[first] >> 4), states, block);
  block.fill(0);
  score_nibble<DELTA>(row(payload[first] & 0x0F), states, block);
  for (size_t offset = first + 1; offset < payload.size(); offset += BLOCK_BYTES) {
    const size_t end = std::min(payload.size(), offset + BLOCK_BYTES);
    for (size_t byte = offset; byte < end; ++byte) {
      score_nibble<DELTA>(row(payload[byte] >> 4), states, block);
      score_nibble<DELTA>(row(payload[byte] & 0x0F), states, block);
    }
    for (unsigned candidate = 0; candidate < CANDIDATES; ++candidate) {
      scores.roughness[candidate] += static_cast<uint16_t>(block[candidate]);
      block[candidate] = 0;
    }
  }
  for (unsigned candidate = 0; candidate < CANDIDATES; ++candidate) {
    scores.roughness[candidate] += static_cast<uint16_t>(block[candidate]);
  }
  return scores;
}

struct Evidence {
  uint8_t best = 0;
  double gap_sigmas = 0;  // how far the best stands from the next
  // The best and its partner 128 away score alike: see take_lower_codes.
  bool tied_with_partner = false;
};

// How far candidate b stands ahead of candidate a, as a paired t-statistic
// over the codes: the mean difference of their costs against its standard
// error, so that quiet sound, whose costs vary little, counts as much as
// loud sound.
template <bool DELTA>
double lead_sigmas(const ValueTable& values, std::span<const uint8_t> payload, size_t first,
                   uint8_t a, uint8_t b) {
  double sum = 0;
  double square_sum = 0;
  int16_t state_a = STARTING_STATE<DELTA>;
  int16_t state_b = STARTING_STATE<DELTA>;
  const unsigned first_nibble = static_cast<unsigned>(2 * first + 1);
  unsigned nibble_index = first_nibble;
  for (size_t offset = first; offset < payload.size(); ++offset) {
    const uint8_t byte = payload[offset];
    for (const unsigned raw : {unsigned{byte} >> 4, unsigned{byte} & 0x0Fu}) {
      const int cost_a = code_cost<DELTA>(values[raw][(nibble_index + a) & 0xFF], state_a);
      const int cost_b = code_cost<DELTA>(values[raw][(nibble_index + b) & 0xFF], state_b);
      if (nibble_index++ != first_nibble) {
        const double difference = cost_a - cost_b;
        sum += difference;
        square_sum += difference * difference;
      }
    }
  }
  const double n = 2.0 * static_cast<double>(payload.size() - first) - 1;
  const double variance = square_sum / n - (sum / n) * (sum / n);
  if (variance <= 0) return sum > 0 ? INFINITY : 0;
  return sum / std::sqrt(n * variance);
}

// The smoothest candidate, and its lead over the nearest of the next few.
template <bool DELTA>
Evidence weigh(const Scores& scores, const ValueTable& values, std::span<const uint8_t> payload,
               size_t first) {
  const auto& roughness = scores.roughness;
  std::array<uint8_t, CANDIDATES> order{};
  for (unsigned candidate = 0; candidate < CANDIDATES; ++candidate) {
    order[candidate] = static_cast<uint8_t>(candidate);
  }
  std::partial_sort(order.begin(), order.begin() + RIVALS + 2, order.end(),
                    [&](uint8_t a, uint8_t b) { return roughness[a] < roughness[b]; });
  Evidence evidence;
  evidence.best = order[0];
  const uint8_t partner = evidence.best ^ PARTNER_DISTANCE;
  const double partner_lead = lead_sigmas<DELTA>(values, payload, first, partner, evidence.best);
  evidence.tied_with_partner = !DELTA && partner_lead < PARTNER_TIE_SIGMAS;
  evidence.gap_sigmas = evidence.tied_with_partner ? INFINITY : partner_lead;
  unsigned rivals = 0;
  for (unsigned rank = 1; rank < RIVALS + 2 && rivals < RIVALS; ++rank) {
    if (order[rank] == partner) continue;
    ++rivals;
    evidence.gap_sigmas =
        std::min(evidence.gap_sigmas,
                 lead_sigmas<DELTA>(values, payload, first, order[rank], evidence.best));
  }
  return evidence;
}

// A start 128 away flips bit 3 of every code. For type 0 that only moves a
// sound whose codes all lie on one side of 8 by 8, which is just as smooth:
// a file made for the speaker, whose pulses fit the tick only with low
// codes, is the usual case. The start that gives the lower codes is taken.
// The evidence is how lopsided they are (a binomial z-score), but no more
// than the sound's own movement allows (the square root of the number of
// changes of code), nor than its length allows: sound on the card swings
// around 7.5 and crosses 8 within a few hundredths of a second, but its
// silence may sit at 8, a code that never moves tells nothing, and a short
// stretch of sound may stay on one side.
double take_lower_codes(uint8_t& start, std::span<const uint8_t> payload, size_t first) {
  constexpr unsigned HIGH_CODE_BIT = 0x08;
  uint8_t counter = static_cast<uint8_t>(start + 2 * first);
  size_t high_codes = 0;
  size_t changes = 0;
  unsigned previous = 0;
  bool first_code = true;
  for (size_t offset = first; offset < payload.size(); ++offset) {
    for (const unsigned raw : {unsigned{payload[offset]} >> 4, unsigned{payload[offset]} & 0x0Fu}) {
      scramble_step(counter);
      const unsigned code = raw ^ code_mask(counter);
      high_codes += (code & HIGH_CODE_BIT) != 0;
      changes += !first_code && code != previous;
      previous = code;
      first_code = false;
    }
  }
  const double codes = 2.0 * static_cast<double>(payload.size() - first);
  const double high = static_cast<double>(high_codes);
  if (2 * high > codes) start ^= PARTNER_DISTANCE;
  const double lopsided = std::fabs(2 * high - codes) / std::sqrt(codes);
  const double moving = std::sqrt(static_cast<double>(changes));
  return std::min({lopsided, moving, codes / CODES_PER_ONE_SIDED_SIGMA});
}

}  // namespace

ScrambleGuess find_scramble_start(uint8_t file_type, std::span<const uint8_t> payload) {
  ScrambleGuess guess;
  guess.start = builtin_scramble_start(file_type);
  if (!is_four_bit_type(file_type)) return guess;
  payload = payload.first(std::min(payload.size(), SCRAMBLE_PREFIX_BYTES));
  const size_t first = leading_silence_bytes(payload);
  const std::span<const uint8_t> scored =
      payload.subspan(first, std::min(payload.size() - first, SCRAMBLE_SCORED_BYTES));
  guess.skipped_bytes = static_cast<uint32_t>(first);
  guess.scored_bytes = static_cast<uint32_t>(scored.size());
  if (scored.size() < MIN_SCORED_BYTES) return guess;

  const bool delta = file_type != SF_CONVERTED_SB;
  const ValueTable& values = delta ? DELTA_VALUES : FOUR_BIT_VALUES;
  const std::span<const uint8_t> window = payload.first(first + scored.size());
  const Evidence evidence =
      delta ? weigh<true>(score_candidates<true>(values, window, first), values, window, first)
            : weigh<false>(score_candidates<false>(values, window, first), values, window, first);
  guess.start = evidence.best;
  double gap_sigmas = evidence.gap_sigmas;
  if (!delta && evidence.tied_with_partner) {
    gap_sigmas = std::min(gap_sigmas, take_lower_codes(guess.start, window, first));
  }
  guess.confidence = std::min(1.0, gap_sigmas / FULL_CONFIDENCE_SIGMAS);
  return guess;
}

uint8_t chosen_scramble_start(uint8_t file_type, const ScrambleGuess& guess) {
  return is_confident(guess) ? guess.start : builtin_scramble_start(file_type);
}

void remask_payload(std::span<uint8_t> payload, uint8_t from, uint8_t to) {
  for (uint8_t& byte : payload) {
    scramble_step(from);
    scramble_step(to);
    const unsigned high = code_mask(from) ^ code_mask(to);
    scramble_step(from);
    scramble_step(to);
    const unsigned low = code_mask(from) ^ code_mask(to);
    byte = static_cast<uint8_t>(byte ^ (high << 4 | low));
  }
}

}  // namespace korvus
