#include "format/scramble_finder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>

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
// A stretch of codes that stays on one side of 8 gives one standard
// deviation of evidence per this many codes (0.5 s of sound at the lowest
// common rate, 14914 codes a second, gives full confidence).
constexpr double CODES_PER_ONE_SIDED_SIGMA = 1000;
// A partner closer than this counts as tied.
constexpr double PARTNER_TIE_SIGMAS = 4;

// The first pass scores every candidate over this many bytes of the scored
// part (fewer for the delta types, whose scoring costs more and whose right
// start leads sooner); the smoothest few go on to the second, over all of
// it. The right start leads them all after a few hundred codes of sound.
constexpr size_t FIRST_PASS_BYTES = 512;
constexpr size_t FIRST_PASS_BYTES_DELTA = 384;
constexpr unsigned SHORTLIST = 8;
// The second pass weighs the shortlist after every stretch of this many
// codes, and stops scoring a candidate once the best leads it by so much
// that the rest of the payload would not change the answer.
constexpr size_t STRETCH_CODES = 1024;
constexpr double BEATEN_SIGMAS = 1.5 * FULL_CONFIDENCE_SIGMAS;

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

// The biggest step, codes 0 and 15, and how much a level pushed past its
// range weighs against a big step: a lot, since the right codes need not
// push it at all.
constexpr int16_t BIGGEST_STEP = 10;
constexpr int16_t OVERSHOOT_WEIGHT = 80;
// How long the level may stay on a bound, in codes, while the biggest step
// pushes it past the bound at no cost: a loud sound's clipped peaks (a
// square wave's half period) last about so long; the level of a wrong start
// that turns the holds of silence into the biggest steps sticks to a bound.
constexpr int16_t FREE_PUSHES_BITS = 6;
constexpr int16_t FREE_PUSHES = 1 << FREE_PUSHES_BITS;
// The delta types' state: the level in its low bits, above them how many
// codes it has stayed on a bound (at most FREE_PUSHES).
constexpr int16_t LEVEL_BITS = 5;
constexpr int16_t LEVEL_MASK = (1 << LEVEL_BITS) - 1;

// The roughness of one decoded code, and the state that it leaves for the
// next (the starting state: 0 for type 0, the start level for the others).
// Type 0: the squared jump from the previous value. The delta types: the
// squared move of the level as the decoder makes it, clamped to its range,
// plus how far a code pushes the level past the range. An encoder keeps the
// level within the range, so the right codes leave it there; wrong ones let
// it drift against the bounds, even those that turn a sound's biggest steps
// into holds and so look smoother than the sound. The biggest step pushes at
// no cost for a while: an encoder that keeps the first or the last of the
// codes that land on a bound writes it there when the sound goes past the
// bound, and the decoder's clamp makes it as harmless as the smallest.
template <bool DELTA>
constexpr int16_t code_cost(int16_t value, int16_t& state) {
  if (!DELTA) {
    const auto change = static_cast<int16_t>(value - state);
    state = value;
    return static_cast<int16_t>(change * change);
  }
  // Written in 16-bit arithmetic, without abs() and branches (a condition
  // is a factor of 0 or 1), so that it stays in vector lanes.
  using I16 = int16_t;
  const auto level = static_cast<I16>(state & LEVEL_MASK);
  const auto on_bound = static_cast<I16>(state >> LEVEL_BITS);
  const auto moved = static_cast<I16>(level + value);
  const I16 kept = std::min(std::max(moved, LOWEST_LEVEL), HIGHEST_LEVEL);
  const auto move = static_cast<I16>(kept - level);
  const I16 overshoot = std::max(static_cast<I16>(moved - kept), static_cast<I16>(kept - moved));
  // 1 for the biggest step (100 is the only square from 64 up), and while
  // the level has stayed on a bound for less than FREE_PUSHES (a power of 2).
  const auto biggest = static_cast<I16>((value * value) >> 6);
  const auto young = static_cast<I16>(1 - (on_bound >> FREE_PUSHES_BITS));
  const auto free = static_cast<I16>(biggest & young);
  // 1 on a bound, where the product is 0, else 0.
  const auto inside = static_cast<I16>((kept - LOWEST_LEVEL) * (HIGHEST_LEVEL - kept));
  const auto at_bound = static_cast<I16>(1 - std::min(inside, I16{1}));
  const auto stays =
      static_cast<I16>(std::min(static_cast<I16>(on_bound + 1), FREE_PUSHES) * at_bound);
  state = static_cast<I16>(kept | stays << LEVEL_BITS);
  const auto weight = static_cast<I16>(OVERSHOOT_WEIGHT * (1 - free));
  return static_cast<I16>(move * move + weight * overshoot);
}

// code_cost's parts for the delta types, level by level and code by code.
struct DeltaMove {
  int16_t move_cost = 0;       // the squared move
  int16_t overshoot_cost = 0;  // what pushing past a bound costs, unless free
  uint8_t level = 0;           // the level after the code
  bool biggest = false;        // the biggest step
  bool at_bound = false;       // the level after it is on a bound
};
using DeltaMoves = std::array<std::array<DeltaMove, 16>, HIGHEST_LEVEL + 1>;
constexpr DeltaMoves DELTA_MOVES = [] {
  DeltaMoves moves{};
  for (int16_t level = LOWEST_LEVEL; level <= HIGHEST_LEVEL; ++level) {
    for (unsigned code = 0; code < 16; ++code) {
      const int16_t value = SIGNED_STEPS[code];
      DeltaMove& move = moves[static_cast<size_t>(level)][code];
      // With the level long on a bound, so that a push is paid.
      auto state = static_cast<int16_t>(level | FREE_PUSHES << LEVEL_BITS);
      const int16_t paid_cost = code_cost<true>(value, state);
      move.level = static_cast<uint8_t>(state & LEVEL_MASK);
      move.biggest = value == BIGGEST_STEP || value == -BIGGEST_STEP;
      move.at_bound = move.level == LOWEST_LEVEL || move.level == HIGHEST_LEVEL;
      move.move_cost = static_cast<int16_t>((move.level - level) * (move.level - level));
      move.overshoot_cost = static_cast<int16_t>(paid_cost - move.move_cost);
    }
  }
  return moves;
}();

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

// The first byte from which the payload stops repeating with the mask, as
// a sound that holds still (a constant code, or the delta types' hold codes
// in turn) and padding make it repeat; the payload's size when all of it
// repeats.
size_t first_change(std::span<const uint8_t> payload) {
  size_t offset = MASK_PERIOD_BYTES;
  while (offset < payload.size() && payload[offset] == payload[offset - MASK_PERIOD_BYTES]) {
    ++offset;
  }
  return std::min(offset, payload.size());
}

// The length of leading silence to pass over: whole periods, up to the last
// one before the payload changes. All of the prefix repeating skips nothing:
// the silence is all there is.
size_t leading_silence_bytes(std::span<const uint8_t> payload) {
  const size_t change = first_change(payload);
  if (change >= payload.size()) return 0;
  return (change - MASK_PERIOD_BYTES) / MASK_PERIOD_BYTES * MASK_PERIOD_BYTES;
}

using Roughness = std::array<uint32_t, CANDIDATES>;

// Adds the cost of one nibble to every candidate's block sum. All 256 are
// scored side by side in 16-bit lanes, so that the loop vectorises.
template <bool DELTA>
[[gnu::always_inline]] inline void score_nibble(const int8_t* row,
                                                std::array<int16_t, CANDIDATES>& states,
                                                std::array<int16_t, CANDIDATES>& block) {
  for (unsigned candidate = 0; candidate < CANDIDATES; ++candidate) {
    const auto cost = code_cost<DELTA>(row[candidate], states[candidate]);
    block[candidate] = static_cast<int16_t>(block[candidate] + cost);
  }
}

// The first pass: scores the bytes from payload[first] on for every
// candidate.
template <bool DELTA>
[[gnu::always_inline]] inline Roughness score_candidates(const ValueTable& values,
                                                         std::span<const uint8_t> payload,
                                                         size_t first) {
  // A nibble costs less than 700 (a jump of 15, a move of 10, or a smaller
  // step's overshoot of 7), so a block of 32 nibbles, and one more, fits a
  // 16-bit sum.
  constexpr size_t BLOCK_BYTES = 16;
  Roughness roughness{};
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
      roughness[candidate] += static_cast<uint16_t>(block[candidate]);
      block[candidate] = 0;
    }
  }
  for (unsigned candidate = 0; candidate < CANDIDATES; ++candidate) {
    roughness[candidate] += static_cast<uint16_t>(block[candidate]);
  }
  return roughness;
}

// The candidates that the second pass scores: the smoothest of the first,
// with the partners of the two smoothest, which type 0's sound can tie.
struct Shortlist {
  std::array<uint8_t, SHORTLIST + 2> starts{};
  unsigned count = 0;
};

Shortlist shortlist_of(const Roughness& roughness) {
  std::array<uint8_t, CANDIDATES> order{};
  for (unsigned candidate = 0; candidate < CANDIDATES; ++candidate) {
    order[candidate] = static_cast<uint8_t>(candidate);
  }
  std::partial_sort(order.begin(), order.begin() + SHORTLIST, order.end(),
                    [&](uint8_t a, uint8_t b) {
                      return roughness[a] < roughness[b] || (roughness[a] == roughness[b] && a < b);
                    });
  Shortlist list;
  auto add = [&list](uint8_t start) {
    const auto end = list.starts.begin() + list.count;
    if (std::find(list.starts.begin(), end, start) == end) list.starts[list.count++] = start;
  };
  for (unsigned rank = 0; rank < SHORTLIST; ++rank) add(order[rank]);
  add(order[0] ^ PARTNER_DISTANCE);
  add(order[1] ^ PARTNER_DISTANCE);
  return list;
}

// How far one candidate stands ahead of another: the sums of the
// differences of their costs code by code, and of their squares.
struct PairSums {
  int64_t difference = 0;  // the other's cost minus this one's
  int64_t square = 0;
  int64_t codes = 0;
};

// The lead as a paired t-statistic over the codes: the mean difference of
// the costs against its standard error, so that quiet sound, whose costs
// vary little, counts as much as loud sound.
double lead_sigmas(const PairSums& sums) {
  if (sums.codes == 0) return 0;
  const auto n = static_cast<double>(sums.codes);
  const auto sum = static_cast<double>(sums.difference);
  const double variance = static_cast<double>(sums.square) / n - (sum / n) * (sum / n);
  if (variance <= 0) return sum > 0 ? INFINITY : 0;
  return sum / std::sqrt(n * variance);
}

struct Evidence {
  uint8_t best = 0;
  uint8_t lower_codes = 0;              // of the best and its partner, the one with lower codes
  double lower_codes_sigmas = 0;        // how sure that they are the right ones
  double gap_sigmas = 0;                // how far the best stands from the next
  double rivals_gap_sigmas = INFINITY;  // ... from the next but its partner
  bool has_partner = false;             // the partner was scored too
  // The best and its partner 128 away score alike: see choose_in_the_pair.
  bool tied_with_partner = false;
  bool settled = false;  // nothing that is still scored could change it
};

// MASKS[q]: the code mask with the counter at q, twice over, so that the
// masks of any 256 nibbles in a row lie side by side.
constexpr std::array<uint8_t, 2 * CANDIDATES> MASKS = [] {
  std::array<uint8_t, 2 * CANDIDATES> masks{};
  for (unsigned counter = 0; counter < 2 * CANDIDATES; ++counter) {
    masks[counter] = code_mask(static_cast<uint8_t>(counter));
  }
  return masks;
}();

// Decodes raw nibbles with the counter at q (mod 256) for the first of them.
void decode(std::span<const uint8_t> raw, unsigned q, uint8_t* codes) {
  for (size_t done = 0; done < raw.size();) {
    const size_t count = std::min<size_t>(CANDIDATES, raw.size() - done);
    const uint8_t* masks = &MASKS[(q + done) & (CANDIDATES - 1)];
    for (size_t n = 0; n < count; ++n) codes[done + n] = raw[done + n] ^ masks[n];
    done += count;
  }
}

// One candidate's delta decoder, step by step: code_cost's steps, looked
// up, with the state kept apart.
class DeltaTrack {
 public:
  DeltaTrack(int16_t state, int16_t* costs)
      : level_(static_cast<unsigned>(state & LEVEL_MASK)),
        on_bound_(static_cast<unsigned>(state >> LEVEL_BITS)),
        costs_(costs) {}
  void step(size_t index, unsigned code) {
    const DeltaMove& move = DELTA_MOVES[level_][code];
    auto cost = move.move_cost;
    // Pushes past a bound are rare in sound, so this is mostly skipped.
    if (move.overshoot_cost != 0 && !(move.biggest && on_bound_ < unsigned{FREE_PUSHES})) {
      cost = static_cast<int16_t>(cost + move.overshoot_cost);
    }
    costs_[index] = cost;
    on_bound_ = move.at_bound ? on_bound_ + 1 : 0;
    level_ = move.level;
  }
  int16_t state() const {
    return static_cast<int16_t>(level_ | std::min(on_bound_, unsigned{FREE_PUSHES}) << LEVEL_BITS);
  }

 private:
  unsigned level_;
  unsigned on_bound_;  // codes on a bound, not capped
  int16_t* costs_;
};

// The second pass: the shortlist scored code by code over the whole scored
// part, each pair's lead kept as it goes, in stretches. After each, it stops
// scoring the candidates that the best leads by BEATEN_SIGMAS, but never the
// best's partner 128 away, whose decoding is the one most like the right one
// and which a change of the sound (quiet to loud) can put ahead again; it
// stops altogether once nothing that is still scored could change the
// answer, or, where no candidate has ever led clearly, once the best's lead,
// were it
// to grow with the square root of the codes as a real sound's does, would
// stay far below confidence at the end (random bytes).
template <bool DELTA>
class ShortlistScores {
 public:
  explicit ShortlistScores(const Shortlist& list) : list_(list) {
    for (unsigned index = 0; index < list_.count; ++index) {
      states_[index] = STARTING_STATE<DELTA>;
      scored_[index] = true;
    }
  }

  // Scores the codes of payload[first] on.
  Evidence score(std::span<const uint8_t> payload, size_t first) {
    std::array<uint8_t, STRETCH_CODES> raw{};
    // The counter, less the start, at nibble k from 1: 2 * first + k.
    unsigned counter = static_cast<unsigned>(2 * first + 1);
    const double all_codes = 2.0 * static_cast<double>(payload.size() - first) - 1;
    Evidence evidence;
    bool led = false;  // the best has led by LED_SIGMAS: this is sound
    for (size_t offset = first; offset < payload.size();) {
      const size_t end = std::min(payload.size(), offset + STRETCH_CODES / 2);
      size_t codes = 0;
      for (size_t byte = offset; byte < end; ++byte) {
        raw[codes++] = payload[byte] >> 4;
        raw[codes++] = payload[byte] & 0x0F;
      }
      score_stretch(std::span(raw).first(codes), counter, offset == first);
      counter += static_cast<unsigned>(codes);
      offset = end;
      evidence = weigh();
      const double scored = static_cast<double>(codes_scored_);
      const double projected = evidence.gap_sigmas * std::sqrt(all_codes / scored);
      led = led || evidence.gap_sigmas >= LED_SIGMAS;
      if (evidence.settled || (!led && projected < HOPELESS_SIGMAS)) break;
      stop_scoring_the_beaten(evidence.best);
    }
    return evidence;
  }

 private:
  static constexpr unsigned MAX = SHORTLIST + 2;
  static constexpr double HOPELESS_SIGMAS = SCRAMBLE_CONFIDENT * FULL_CONFIDENCE_SIGMAS / 2;
  // A lead that random bytes never give; a sound that has given it is
  // scored to the end, since a louder part can turn it.
  static constexpr double LED_SIGMAS = SCRAMBLE_CONFIDENT * FULL_CONFIDENCE_SIGMAS;
  // The best's partner is scored on until it falls this far behind (type
  // 0's: to the end): a louder part of the sound has turned a lead of 64.
  static constexpr double PARTNER_BEATEN_SIGMAS = DELTA ? 16 * FULL_CONFIDENCE_SIGMAS : INFINITY;

  // One stretch of raw nibbles; the counter less the start is `counter` at
  // the first of them. The very first code of all only sets the states.
  void score_stretch(std::span<const uint8_t> raw, unsigned counter, bool first_code) {
    const size_t skip = first_code ? 1 : 0;
    std::array<uint8_t, STRETCH_CODES> codes{};
    std::array<bool, MAX> done{};
    for (unsigned index = 0; index < list_.count; ++index) {
      if (!scored_[index] || done[index]) continue;
      decode(raw, counter + list_.starts[index], codes.data());
      int16_t* costs = costs_[index].data();
      if (DELTA) {
        // A candidate and its partner, whose codes are these with bit 3
        // flipped, in one pass over them.
        const int partner = partner_index(index);
        const bool both =
            partner > static_cast<int>(index) && scored_[static_cast<unsigned>(partner)];
        const unsigned other = both ? static_cast<unsigned>(partner) : index;
        DeltaTrack one(states_[index], costs);
        DeltaTrack two(states_[other], costs_[other].data());
        if (both) {
          for (size_t code = 0; code < raw.size(); ++code) {
            one.step(code, codes[code]);
            two.step(code, codes[code] ^ 8u);
          }
          states_[other] = two.state();
          done[other] = true;
        } else {
          for (size_t code = 0; code < raw.size(); ++code) one.step(code, codes[code]);
        }
        states_[index] = one.state();
      } else {
        // A jump depends on two codes only, so this loop runs in vector lanes.
        uint16_t changes = !first_code && codes[0] != states_[index];
        costs[0] = code_cost<false>(codes[0], states_[index]);
        uint16_t high = codes[0] >> 3;
        for (size_t code = 1; code < raw.size(); ++code) {
          const auto change = static_cast<int16_t>(codes[code] - codes[code - 1]);
          costs[code] = static_cast<int16_t>(change * change);
          high = static_cast<uint16_t>(high + (codes[code] >> 3));
          changes = static_cast<uint16_t>(changes + (change != 0));
        }
        states_[index] = codes[raw.size() - 1];
        high_codes_[index] += high;
        changes_[index] += changes;
      }
    }
    for (unsigned index = 0; index < list_.count; ++index) {
      if (!scored_[index]) continue;
      int16_t* costs = costs_[index].data();
      if (skip) costs[0] = 0;
      int32_t roughness = 0;
      for (size_t code = 0; code < raw.size(); ++code) roughness += costs[code];
      roughness_[index] += roughness;
    }
    codes_scored_ += raw.size() - skip;
    for (unsigned a = 0; a < list_.count; ++a) {
      for (unsigned b = a + 1; b < list_.count; ++b) {
        if (scored_[a] && scored_[b]) add_differences(a, b, raw.size(), skip);
      }
    }
  }

  // A stretch's costs differ by less than 700 a code, so their sums over
  // it fit 32 bits.
  void add_differences(unsigned a, unsigned b, size_t count, size_t skip) {
    const int16_t* cost_a = costs_[a].data();
    const int16_t* cost_b = costs_[b].data();
    int32_t difference = 0;
    int32_t square = 0;
    for (size_t code = 0; code < count; ++code) {
      const auto d = static_cast<int16_t>(cost_b[code] - cost_a[code]);
      difference += d;
      square += int32_t{d} * d;
    }
    PairSums& sums = pairs_[a][b];
    sums.difference += difference;
    sums.square += square;
    sums.codes += static_cast<int64_t>(count - skip);
  }

  // How far candidate `ahead` stands ahead of `behind`, over the codes that
  // both were scored on.
  double lead(unsigned ahead, unsigned behind) const {
    if (ahead < behind) return lead_sigmas(pairs_[ahead][behind]);
    PairSums sums = pairs_[behind][ahead];
    sums.difference = -sums.difference;
    return lead_sigmas(sums);
  }

  // How sure it is that the lower codes of the best and its partner are the
  // right ones: how lopsided they are (a binomial z-score), but no more than
  // the sound's own movement allows (the square root of the number of
  // changes of code), nor than its length allows: sound on the card swings
  // around 7.5 and crosses 8 within a few hundredths of a second, but its
  // silence may sit at 8, and a short stretch of sound may stay on one side.
  // Codes that never change are silence, which plays alike either way.
  double lower_codes_sigmas(unsigned best) const {
    if (changes_[best] == 0) return INFINITY;
    const auto codes = static_cast<double>(codes_scored_ + 1);
    const auto high = static_cast<double>(high_codes_[best]);
    const double lopsided = std::fabs(2 * high - codes) / std::sqrt(codes);
    const double moving = std::sqrt(static_cast<double>(changes_[best]));
    return std::min({lopsided, moving, codes / CODES_PER_ONE_SIDED_SIGMA});
  }

  unsigned index_of_best() const {
    unsigned best = 0;
    for (unsigned index = 1; index < list_.count; ++index) {
      if (!scored_[index]) continue;
      if (!scored_[best] || roughness_[index] < roughness_[best]) best = index;
    }
    return best;
  }

  int partner_index(unsigned best) const {
    const auto partner = static_cast<uint8_t>(list_.starts[best] ^ PARTNER_DISTANCE);
    for (unsigned index = 0; index < list_.count; ++index) {
      if (list_.starts[index] == partner) return static_cast<int>(index);
    }
    return -1;
  }

  // The smoothest candidate, and its lead over the nearest of the others
  // still scored; those no longer scored were beaten by BEATEN_SIGMAS.
  Evidence weigh() const {
    const unsigned best = index_of_best();
    const int partner = partner_index(best);
    Evidence evidence;
    evidence.best = list_.starts[best];
    evidence.lower_codes = evidence.best;
    double partner_lead = INFINITY;
    bool partner_scored = false;
    if (partner >= 0) {
      const auto other = static_cast<unsigned>(partner);
      partner_lead = lead(best, other);
      partner_scored = scored_[other];
      if (high_codes_[other] < high_codes_[best]) evidence.lower_codes = list_.starts[other];
      evidence.lower_codes_sigmas = lower_codes_sigmas(best);
    }
    evidence.has_partner = partner >= 0;
    evidence.tied_with_partner = !DELTA && partner_lead < PARTNER_TIE_SIGMAS;
    bool others_scored = false;
    for (unsigned index = 0; index < list_.count; ++index) {
      if (index == best || static_cast<int>(index) == partner || !scored_[index]) continue;
      evidence.rivals_gap_sigmas = std::min(evidence.rivals_gap_sigmas, lead(best, index));
      others_scored = true;
    }
    evidence.gap_sigmas =
        std::min(evidence.rivals_gap_sigmas, evidence.tied_with_partner ? INFINITY : partner_lead);
    evidence.settled = !others_scored && !partner_scored;
    return evidence;
  }

  void stop_scoring_the_beaten(uint8_t best_start) {
    unsigned best = 0;
    while (list_.starts[best] != best_start) ++best;
    const int partner = partner_index(best);
    for (unsigned index = 0; index < list_.count; ++index) {
      if (index == best || !scored_[index]) continue;
      const bool is_partner = static_cast<int>(index) == partner;
      if (lead(best, index) < (is_partner ? PARTNER_BEATEN_SIGMAS : BEATEN_SIGMAS)) continue;
      scored_[index] = false;
    }
  }

  const Shortlist& list_;
  std::array<int16_t, MAX> states_{};
  std::array<bool, MAX> scored_{};
  std::array<int64_t, MAX> roughness_{};
  std::array<uint64_t, MAX> high_codes_{};
  std::array<uint64_t, MAX> changes_{};
  uint64_t codes_scored_ = 0;
  std::array<std::array<PairSums, MAX>, MAX> pairs_{};
  std::array<std::array<int16_t, STRETCH_CODES>, MAX> costs_{};
};

// The first pass for each kind of type: every candidate side by side, on the
// widest vector lanes that the processor has.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KORVUS_WIDEST_LANES __attribute__((target_clones("avx2", "default")))
#else
#define KORVUS_WIDEST_LANES
#endif
KORVUS_WIDEST_LANES Roughness first_pass_four_bit(std::span<const uint8_t> payload, size_t first) {
  return score_candidates<false>(FOUR_BIT_VALUES, payload, first);
}
KORVUS_WIDEST_LANES Roughness first_pass_delta(std::span<const uint8_t> payload, size_t first) {
  return score_candidates<true>(DELTA_VALUES, payload, first);
}
#undef KORVUS_WIDEST_LANES

template <bool DELTA>
Evidence find_evidence(std::span<const uint8_t> window, size_t first) {
  const std::span<const uint8_t> first_pass = window.first(
      std::min(window.size(), first + (DELTA ? FIRST_PASS_BYTES_DELTA : FIRST_PASS_BYTES)));
  const Shortlist list = shortlist_of(DELTA ? first_pass_delta(first_pass, first)
                                            : first_pass_four_bit(first_pass, first));
  ShortlistScores<DELTA> scores(list);
  return scores.score(window, first);
}

// A start 128 away flips bit 3 of every code. For type 0 that only moves a
// sound whose codes all lie on one side of 8 by 8, which is just as smooth,
// and plays alike on the card: the same silence, the same tone on another
// offset. It also turns a sound that crosses 8 in small steps into one that
// jumps across the range (a square wave at full scale), and back, so that
// either of the two may be the smoother. When the built-in value is one of
// them it is kept, so that a file that played with it before plays the
// same. Otherwise, when they tie, the start that gives the lower codes is
// taken, as sure as their lopsidedness makes it: a file made for the
// speaker, whose pulses fit the tick only with low codes, is the usual case.
// Gives the start and how far it stands from the next.
std::pair<uint8_t, double> choose_in_the_pair(uint8_t file_type, const Evidence& evidence) {
  const uint8_t builtin = builtin_scramble_start(file_type);
  const bool builtin_in_pair =
      evidence.best == builtin ||
      (evidence.has_partner && (evidence.best ^ PARTNER_DISTANCE) == builtin);
  if (builtin_in_pair) return {builtin, evidence.rivals_gap_sigmas};
  if (!evidence.tied_with_partner) return {evidence.best, evidence.gap_sigmas};
  return {evidence.lower_codes, std::min(evidence.gap_sigmas, evidence.lower_codes_sigmas)};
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
  const std::span<const uint8_t> window = payload.first(first + scored.size());
  const Evidence evidence =
      delta ? find_evidence<true>(window, first) : find_evidence<false>(window, first);
  double gap_sigmas = evidence.gap_sigmas;
  guess.start = evidence.best;
  if (!delta) std::tie(guess.start, gap_sigmas) = choose_in_the_pair(file_type, evidence);
  guess.confidence = std::min(1.0, gap_sigmas / FULL_CONFIDENCE_SIGMAS);
  return guess;
}

size_t scramble_bytes_wanted(std::span<const uint8_t> payload) {
  constexpr size_t AFTER_SILENCE = SCRAMBLE_SCORED_BYTES + 2 * MASK_PERIOD_BYTES;
  // While all of it repeats, twice as much, so that a long silence takes
  // few reads and few scans.
  const size_t wanted = first_change(payload) >= payload.size()
                            ? std::max(2 * payload.size(), payload.size() + AFTER_SILENCE)
                            : leading_silence_bytes(payload) + AFTER_SILENCE;
  return std::min(SCRAMBLE_PREFIX_BYTES, wanted);
}

double shown_confidence(double confidence) {
  // The small addition keeps a value such as 0.29 (0.28999... in binary) whole.
  return std::floor(confidence * 100 + 1e-9) / 100;
}

std::string scramble_start_text(unsigned start) {
  char text[16];
  std::snprintf(text, sizeof text, "%u (%02Xh)", start, start);
  return text;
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
