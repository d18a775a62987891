// Choosing codes: a search over the level types' own levels with a weighted
// noise cost, and a search over the delta decoder's states. Both take their
// target a block at a time and choose in windows fixed from the start of the
// signal, so that the codes are the same however the signal is cut up and
// memory stays the same however long it is.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "encode/weighting.h"

namespace korvus::encode {

// Codes chosen in windows of WINDOW_CODES, each searched LOOKAHEAD_CODES
// further so that its end is chosen with what follows in view; the codes of
// the lookahead are chosen again by the next window.
class WindowedSearch {
 public:
  static constexpr size_t WINDOW_CODES = 4096;
  static constexpr size_t LOOKAHEAD_CODES = 256;

  explicit WindowedSearch(unsigned samples_per_code) : samples_per_code_(samples_per_code) {}
  virtual ~WindowedSearch() = default;

  // Takes the next target samples; appends the codes they complete.
  void push(std::span<const float> target, std::vector<uint8_t>& codes);
  // Ends the target; appends the rest of the codes, one for every
  // samples_per_code target samples or part of it.
  void finish(std::vector<uint8_t>& codes);

 protected:
  // Searches the first `searched` codes of target (target past its end reads
  // as its last sample) from the state the last window left, appends the
  // first `kept` codes of the best path and moves the state past them.
  virtual void search(std::span<const float> target, size_t kept, size_t searched,
                      std::vector<uint8_t>& codes) = 0;

 private:
  unsigned samples_per_code_;
  std::vector<float> pending_;  // target not yet behind a window
};

// How the level types search: how much the A-weighted error counts beside
// the plain error, and how many paths are kept. A weight of 0 with one path
// is plain rounding to the nearest level.
struct LevelSearchSettings {
  double rate_hz = 22096;  // of the target, for the weighting
  double weight = 0;
  unsigned paths = 1;
  // The plain error, as a share of rounding's, that a window's codes may
  // have (see LevelSearch); infinite: any.
  double flat_allowance = std::numeric_limits<double>::infinity();
};

// The order of the A-weighting filter.
inline constexpr size_t WEIGHTING_ORDER = 6;

// The levels' default search: a little of the weighted error, two paths,
// and on the speaker the plain error held to rounding's (within 0.0002 dB
// a window). Measured after korvus's render, the card's plain SNR gains
// from the weighting (0.2 to 1 dB); the speaker's, held, stays within 0.02
// dB of rounding's, and its weighted SNR gains up to 0.03 dB.
LevelSearchSettings weighted_level_search(double rate_hz, bool speaker);
// Plain rounding to the nearest level, for comparison.
LevelSearchSettings plain_rounding(double rate_hz);

// Codes whose sound levels (code_levels[code]) follow the target, one code
// per target sample, with the least cost over the path: the squared error
// plus weight times the squared A-weighted error, kept by an M-algorithm
// trellis that holds the best `paths` paths with their filter states.
// Rounding each sample to the nearest level has the least plain error of
// all, so the weighting always costs some: a window keeps the search's codes
// only where their plain error stays within the settings' flat_allowance of
// rounding's and their weighted error is below rounding's, else the window
// is rounded; the search itself holds its paths to the allowance as it goes.
class LevelSearch final : public WindowedSearch {
 public:
  LevelSearch(std::span<const double> code_levels, const LevelSearchSettings& settings);

 private:
  struct Sorted {
    std::vector<double> sound;
    std::vector<uint8_t> code;
  };
  Sorted levels_;
  LevelSearchSettings settings_;
  DirectForm weighting_;
  size_t order_ = 0;
  // The weighting filter's state at the start of the next window.
  std::vector<double> state_;
  // The first level at or above each cell of a table over the levels.
  std::vector<uint8_t> first_above_;
  double table_start_ = 0, table_scale_ = 1;
  // Scratch kept between windows.
  std::vector<uint8_t> parent_, level_taken_, chosen_, rounded_;

  // The levels and their table as plain values, for the loops over the
  // codes to hold in registers: a member read again after every byte
  // stored, which may alias it, costs a load each time.
  struct Lookup {
    const double* sound;
    const uint8_t* first_above;
    unsigned count;
    unsigned last_cell;
    double last_position;  // last_cell, as a position
    double start, scale;
    unsigned level_above(double wanted) const;
    unsigned nearest_level(double wanted) const;
  };
  Lookup lookup() const;
  // The plain and the A-weighted squared error of the first `kept` of
  // levels against target, from the filter state at the window's start,
  // and the state after them.
  struct Noise {
    double plain = 0;
    double weighted = 0;
    std::vector<double> state;
  };
  template <size_t ORDER>
  Noise noise_of(std::span<const float> target, std::span<const uint8_t> levels, size_t kept) const;
  Noise chosen_noise_;
  // The best path's levels for the first `searched` codes into chosen_,
  // and its noise over the first `kept` into chosen_noise_.
  template <size_t ORDER>
  void search_with(std::span<const float> target, size_t kept, size_t searched, double weight);
  template <size_t ORDER, bool HELD>
  void search_two(std::span<const float> target, size_t kept, size_t searched, double weight);
  // Appends the first `kept` codes of levels and takes the filter state after them.
  void keep(std::span<const uint8_t> levels, size_t kept, const Noise& noise,
            std::vector<uint8_t>& codes);
  void search(std::span<const float> target, size_t kept, size_t searched,
              std::vector<uint8_t>& codes) override;
};

// The whole of target through a LevelSearch.
std::vector<uint8_t> search_level_codes(std::span<const float> target,
                                        std::span<const double> code_levels,
                                        const LevelSearchSettings& settings);

// How the delta decoder plays: the sound level of every level it can hold,
// its ceiling, and how many times each code is applied (one output each).
struct DeltaDevice {
  std::vector<double> level_sound;  // indexed by level, 0 unused
  uint8_t peak_level = 31;
  unsigned applications_per_code = 1;
};

// Delta codes whose decoded output follows target (applications_per_code
// samples per code) with the least squared error, found by a Viterbi search
// over the decoder's levels, its clamps included.
class DeltaSearch final : public WindowedSearch {
 public:
  DeltaSearch(const DeltaDevice& device, uint8_t start_level);

  // The level after the codes chosen so far.
  uint8_t level() const { return level_; }

 private:
  struct Way {
    uint8_t from = 0;
    uint8_t code = 0;
    uint8_t between = 0;  // the level after the first application
  };
  DeltaDevice device_;
  size_t states_ = 0;                // levels 0 to states_ - 1; 0 is never held
  std::vector<Way> ways_;            // every way into each level, by the level reached
  std::vector<uint32_t> ways_at_;    // [level]: the first of its ways; [states_]: the end
  std::vector<uint8_t> after_;       // [level * 16 + code]: the level reached
  uint8_t level_ = 0;                // at the start of the next window
  std::vector<uint16_t> way_taken_;  // scratch: [code * states_ + level]

  void search(std::span<const float> target, size_t kept, size_t searched,
              std::vector<uint8_t>& codes) override;
};

// Codes that take the speaker's delta level from `level` along a slow ramp
// (target, two samples per code, in sound units), and the level they end on.
// Each code moves the level twice, so only a clamp at 1 or at the peak
// changes whether the level is odd or even, and the search, free to take
// any code, would reach a level one step off by a detour to a clamp and
// back: a click. A ramp moves by at most one step per tick and never
// through a clamp, chosen by first-order error feedback on the sound, so
// that a level between two it can hold is made by alternating around it
// many times a millisecond rather than by a jump.
enum class RampWay : uint8_t { in, out };
std::vector<uint8_t> delta_ramp_codes(std::span<const float> target, const DeltaDevice& device,
                                      uint8_t& level, RampWay way);

// Codes whose sounds (code_levels[code]) follow a slow ramp (target, one
// sample per code) by first-order error feedback on the sound: each code
// takes the level on either side of the target that brings the sound made
// so far nearest to the target's, so that a sound between two levels is
// made by alternating between them as fast as the codes go, whose noise
// over a millisecond is at most half the step between them, rather than by
// a step as high as that (the search's choice on a slow ramp). Between
// levels further apart than largest_step the target is rounded instead: an
// alternation there would be louder than the step, as isolated pulses.
std::vector<uint8_t> level_ramp_codes(std::span<const float> target,
                                      std::span<const double> code_levels, double largest_step);

// The whole of target through a DeltaSearch.
std::vector<uint8_t> search_delta_codes(std::span<const float> target, const DeltaDevice& device,
                                        uint8_t start_level);

}  // namespace korvus::encode
