// The encoding logic: header and packing, the level types' search and its
// weighting, and the delta search.
#include "encode/encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "encode/conditioning.h"
#include "encode/quantize.h"
#include "encode/weighting.h"
#include "format/soundfile.h"

namespace korvus::encode {
namespace {

TEST(Packing, HeaderHoldsDivisorAndTypeAndZerosElsewhere) {
  for (const uint8_t type : {0, 1, 2, 3}) {
    EncodeSettings settings;
    settings.file_type = type;
    settings.playback.divisor = 77;
    const std::vector<uint8_t> file = pack_soundfile(std::vector<uint8_t>{1, 2, 3}, settings);
    // The 32 bytes of header and at least one of codes; without this the loop could read past the
    // end.
    ASSERT_GE(file.size(), 33u);
    for (size_t offset = 0; offset < SOUNDFILE_HEADER_BYTES; ++offset) {
      const uint8_t expected = offset == 0 ? 77 : offset == 6 ? type : 0;
      EXPECT_EQ(file[offset], expected) << "type " << int(type) << " offset " << offset;
    }
  }
}

TEST(Packing, CodesGoInTheDecodersOrderAndFillTheLastByte) {
  EncodeSettings two_bit;
  two_bit.file_type = SF_NATIVE_2BIT;
  // Four codes go into a byte, the first in the highest bits, so five codes take two bytes and
  // leave three places to fill.
  const std::vector<uint8_t> file = pack_soundfile(std::vector<uint8_t>{3, 0, 1, 2, 1}, two_bit);
  ASSERT_EQ(file.size(), SOUNDFILE_HEADER_BYTES + 2);
  EXPECT_EQ(file[32], 0b11'00'01'10);
  EXPECT_EQ(file[33], 0b01'01'01'01);  // the last code held to the byte's end
  // No codes at all still give one byte after the header.
  EXPECT_EQ(pack_soundfile({}, two_bit).size(), SOUNDFILE_HEADER_BYTES + 1);
}

TEST(Packing, FourBitCodesAreMaskedFromTheStartingValue) {
  EncodeSettings settings;
  settings.file_type = SF_CONVERTED_SB;
  settings.scramble_start = 0xFE;  // masks: FFh gives 0, 00h 0, 01h 1, 02h 2
  const std::vector<uint8_t> file = pack_soundfile(std::vector<uint8_t>{0xA, 0x5, 0x5}, settings);
  // Three codes of four bits fill a byte and a half, and padding makes up the second byte.
  ASSERT_EQ(file.size(), SOUNDFILE_HEADER_BYTES + 2);
  // The first two codes meet a mask of 0 and stay as they are, the earlier one in the high half.
  // The other byte comes to 47h: 5 ^ 1 = 4 and 5 ^ 2 = 7.
  EXPECT_EQ(file[32], 0xA5);
  // The third code is 5 under mask 1; the padding repeats it under mask 2.
  EXPECT_EQ(file[33], (0x5 ^ 1) << 4 | (0x5 ^ 2));
}

TEST(LevelSearch, ALevelItselfIsHitExactlyAndTheEndsClip) {
  // A code is an index into this list, not a rank by loudness: 20 is code 2, the highest level,
  // 40, is code 0 and the lowest, 0, is code 1. Targets of 99 and -9 must therefore end at codes 0
  // and 1.
  const std::vector<double> levels = {40, 0, 20, 10};  // any order, as the speaker's are
  for (const LevelSearchSettings& settings :
       {weighted_level_search(22096, true), weighted_level_search(22096, false),
        plain_rounding(22096)}) {
    EXPECT_EQ(search_level_codes(std::vector<float>(50, 20.0f), levels, settings),
              std::vector<uint8_t>(50, 2));
    EXPECT_EQ(search_level_codes(std::vector<float>(50, 99.0f), levels, settings),
              std::vector<uint8_t>(50, 0));
    EXPECT_EQ(search_level_codes(std::vector<float>(50, -9.0f), levels, settings),
              std::vector<uint8_t>(50, 1));
  }
}

// The squared error of codes against target, plain and A-weighted.
struct Noise {
  double flat = 0;
  double weighted = 0;
};
// Takes the error as a signal of its own and sums its squares twice, once as it is and once after
// the A-weighting filter. The sums are not divided by the length, so compare them just between
// codes for the same target. There must be a code for every target sample.
Noise noise_of(const std::vector<uint8_t>& codes, const std::vector<double>& levels,
               const std::vector<float>& target, double rate_hz) {
  std::vector<double> error(target.size());
  for (size_t n = 0; n < target.size(); ++n) error[n] = levels[codes[n]] - target[n];
  Noise noise;
  for (const double e : error) noise.flat += e * e;
  for (const double e : filtered(a_weighting(rate_hz), error)) noise.weighted += e * e;
  return noise;
}

TEST(LevelSearch, LessWeightedNoiseThanRoundingAndNoMorePlainNoise) {
  // Uneven levels like the speaker's, a tone and a sweep through them.
  const std::vector<double> levels = {0, 3, 4, 14, 15, 25, 27};
  constexpr double RATE_HZ = 22096;
  std::vector<float> target(40000);
  for (size_t n = 0; n < target.size(); ++n) {
    const double t = double(n) / RATE_HZ;
    // The target stays between 13.5 - 12 = 1.5 and 25.5, inside the levels' 0 to 27, so clipping
    // adds no error to either side. The sweep's frequency is 100 + 4000 t, which after 1.81 s
    // reaches about 7340 Hz, below half the rate.
    target[n] = float(13.5 + 8 * std::sin(2 * M_PI * 440 * t) +
                      4 * std::sin(2 * M_PI * (100 + 2000 * t) * t));
  }
  const Noise rounded = noise_of(search_level_codes(target, levels, plain_rounding(RATE_HZ)),
                                 levels, target, RATE_HZ);
  // The default search: less weighted noise, as much plain noise; on the
  // speaker no window's plain noise passes rounding's by more than 0.001 dB,
  // which leaves less of a weighted gain.
  for (const bool speaker : {true, false}) {
    const LevelSearchSettings settings = weighted_level_search(RATE_HZ, speaker);
    const Noise searched =
        noise_of(search_level_codes(target, levels, settings), levels, target, RATE_HZ);
    // On the speaker any gain will do, because the limit on plain noise leaves little room;
    // otherwise at least 1 % is asked for. The next line lets plain noise grow by 1 % at most off
    // the speaker.
    EXPECT_LT(searched.weighted, (speaker ? 1.0 : 0.99) * rounded.weighted) << speaker;
    EXPECT_LE(searched.flat, (speaker ? settings.flat_allowance : 1.01) * rounded.flat) << speaker;
  }
  // More weight, and more paths, move more of the noise where it is heard less.
  const Noise shaped =
      noise_of(search_level_codes(target, levels, {RATE_HZ, 1.0, 4}), levels, target, RATE_HZ);
  // At least 20 % less, about 1 dB. Plain noise is left unchecked here, since this setting trades
  // it away.
  EXPECT_LT(shaped.weighted, 0.8 * rounded.weighted);
}

TEST(LevelSearch, SegmentsSearchedApartCostNoNoise) {
  // Each segment starts from rounding's filter state rather than the
  // search's: over several segments, as little noise as one search.
  const std::vector<double> levels = {0, 3, 4, 14, 15, 25, 27};
  constexpr double RATE_HZ = 22096;
  // Three full segments and a remainder of 1000, so that the seams and a short last segment are
  // both covered.
  std::vector<float> target(SegmentedLevelSearch::SEGMENT_CODES * 3 + 1000);
  for (size_t n = 0; n < target.size(); ++n) {
    const double t = double(n) / RATE_HZ;
    target[n] = float(13.5 + 8 * std::sin(2 * M_PI * 440 * t) * std::sin(0.7 * t) +
                      4 * std::sin(2 * M_PI * (100 + 200 * t) * t));
  }
  for (const bool speaker : {true, false}) {
    const LevelSearchSettings settings = weighted_level_search(RATE_HZ, speaker);
    const Noise whole =
        noise_of(search_level_codes(target, levels, settings), levels, target, RATE_HZ);
    SegmentedLevelSearch segmented(levels, settings, 2);
    std::vector<uint8_t> codes;
    // Both calls append to the same vector: push() may hold codes back, and finish() delivers what
    // is left.
    segmented.push(target, codes);
    segmented.finish(codes);
    // Has to stop the test on a mismatch, as noise_of() looks up a code for every target sample.
    ASSERT_EQ(codes.size(), target.size());
    const Noise apart = noise_of(codes, levels, target, RATE_HZ);
    // 0.004 dB
    EXPECT_LE(apart.flat, 1.001 * whole.flat) << speaker;
    EXPECT_LE(apart.weighted, 1.001 * whole.weighted) << speaker;
  }
}

TEST(LevelSearch, PlainRoundingTakesTheNearestLevel) {
  const std::vector<double> levels = {0, 10, 30};
  // The borders lie midway between levels, at 5 and 20, and the values stand 0.1 to either side of
  // them. The last two lie outside the levels and go to the nearest end.
  const std::vector<float> target = {4.9f, 5.1f, 19.9f, 20.1f, -3, 40};
  EXPECT_EQ(search_level_codes(target, levels, plain_rounding(22096)),
            (std::vector<uint8_t>{0, 1, 1, 2, 0, 2}));
}

TEST(Weighting, AWeightingFollowsTheStandardsTable) {
  // IEC 61672 A-weighting in dB at 48 kHz.
  const DigitalFilter filter = a_weighting(48000);
  struct Point {
    double hz, db, tolerance_db;
  };
  // Nominal frequencies; above a few kHz the bilinear transform bends the
  // curve a little.
  const Point table[] = {{31.5, -39.4, 0.2}, {100, -19.1, 0.1}, {1000, 0.0, 0.01},
                         {2000, 1.2, 0.1},   {4000, 1.0, 0.3},  {10000, -2.5, 0.7}};
  for (const Point& point : table) {
    EXPECT_NEAR(20 * std::log10(gain_at(filter, 48000, point.hz)), point.db, point.tolerance_db)
        << point.hz << " Hz";
  }
  // Its direct form is the same filter.
  const DirectForm direct = direct_form(filter);
  // Two linear filters with the same impulse response are the same filter, so it is enough to
  // compare their answers to a single 1.
  std::vector<double> impulse(64, 0.0);
  impulse[0] = 1;
  const std::vector<double> by_sections = filtered(filter, impulse);
  std::vector<double> by_direct(impulse.size(), 0.0);
  for (size_t n = 0; n < impulse.size(); ++n) {
    for (size_t k = 0; k < direct.b.size() && k <= n; ++k)
      by_direct[n] += direct.b[k] * impulse[n - k];
    // Starts at 1 and never divides by a[0], which supposes that direct_form() scales it to 1. The
    // earlier outputs it uses are complete by now; the k <= n treats everything before the impulse
    // as zero.
    for (size_t k = 1; k < direct.a.size() && k <= n; ++k)
      by_direct[n] -= direct.a[k] * by_direct[n - k];
  }
  for (size_t n = 0; n < impulse.size(); ++n) EXPECT_NEAR(by_direct[n], by_sections[n], 1e-9);
}

// A device on which each of the 32 levels sounds as its own number, so that errors count in whole
// level steps.
DeltaDevice card_like_device() {
  DeltaDevice device;
  device.peak_level = 31;
  device.level_sound.resize(32);
  for (size_t level = 0; level < 32; ++level) device.level_sound[level] = double(level);
  return device;
}

// Decoded levels of codes from the start level, applications times each.
std::vector<float> decoded(const std::vector<uint8_t>& codes, const DeltaDevice& device) {
  std::vector<float> out;
  uint8_t level = DELTA_START_LEVEL;
  for (const uint8_t code : codes) {
    for (unsigned a = 0; a < device.applications_per_code; ++a) {
      // apply_delta() moves level on through its reference and returns the new one, so each
      // application starts where the last one ended. The result holds applications_per_code
      // samples for each code.
      out.push_back(float(device.level_sound[apply_delta(level, device.peak_level, code)]));
    }
  }
  return out;
}

// Goes by the length of a; b must be at least as long.
double squared_error(const std::vector<float>& a, const std::vector<float>& b) {
  double sum = 0;
  for (size_t n = 0; n < a.size(); ++n) sum += (a[n] - b[n]) * (a[n] - b[n]);
  return sum;
}

TEST(DeltaSearch, FindsAnyReachableSignalExactly) {
  // Across several windows, on both kinds of device: a signal made by random
  // codes is followed without error.
  std::mt19937 random(7);
  for (const unsigned applications : {1u, 2u}) {
    DeltaDevice device = card_like_device();
    device.applications_per_code = applications;
    if (applications == 2) device.peak_level = 24;
    std::vector<uint8_t> codes(10000);
    for (uint8_t& code : codes) code = uint8_t(random() % 16);
    const std::vector<float> target = decoded(codes, device);
    // Must start from the level that decoded() starts from, or the first codes would be chosen for
    // another state. At two applications 20000 target samples have to come back as 10000 codes.
    const std::vector<uint8_t> found = search_delta_codes(target, device, DELTA_START_LEVEL);
    ASSERT_EQ(found.size(), codes.size());
    // Compares the sound and not the codes, since different codes can lead to the same levels.
    // Exactly zero is fair because all values are small whole numbers.
    EXPECT_EQ(squared_error(decoded(found, device), target), 0.0) << applications;
  }
}

TEST(DeltaSearch, BeatsTheGreedyChoiceOnASteepSignal) {
  const DeltaDevice device = card_like_device();
  std::vector<float> target(3000);
  // Runs from 1 to 31 with some 7 samples to a cycle, and jumps by up to 30 x sin(0.45) = 13
  // levels between neighbours. Taking the best code for this sample alone can then leave the level
  // badly placed for the next.
  for (size_t n = 0; n < target.size(); ++n) target[n] = float(16 + 15 * std::sin(n * 0.9));
  const std::vector<uint8_t> found = search_delta_codes(target, device, DELTA_START_LEVEL);
  std::vector<uint8_t> greedy;
  uint8_t level = DELTA_START_LEVEL;
  for (const float wanted : target) {
    uint8_t best = 0;
    for (uint8_t code = 1; code < 16; ++code) {
      // Fresh copies for each trial, because apply_delta() changes the level it is given; the real
      // level moves once, after the best code is known. On a tie the lower code stays.
      uint8_t a = level, b = level;
      if (std::fabs(apply_delta(a, 31, code) - wanted) <
          std::fabs(apply_delta(b, 31, best) - wanted))
        best = code;
    }
    apply_delta(level, 31, best);
    greedy.push_back(best);
  }
  EXPECT_LT(squared_error(decoded(found, device), target),
            0.8 * squared_error(decoded(greedy, device), target));
}

TEST(Conditioning, NormalisingRaisesThePeakToFullScaleAndGainFollows) {
  std::vector<float> signal = {0.1f, -0.25f, 0.2f};
  // The peak counts by magnitude: 0.25 needs a factor of 4, which takes -0.25 to -1 and 0.1 to
  // 0.4. The second call, without normalising, applies a gain of -6.0206 dB, a factor of one half.
  apply_level(signal, {0, true});
  EXPECT_FLOAT_EQ(signal[1], -1.0f);
  EXPECT_FLOAT_EQ(signal[0], 0.4f);
  apply_level(signal, {-6.0206, false});
  EXPECT_NEAR(signal[1], -0.5f, 1e-4);
  // Silence has a peak of 0, from which no factor can be worked out; it must come back unchanged.
  std::vector<float> silence(10, 0.0f);
  apply_level(silence, {0, true});
  EXPECT_EQ(silence, std::vector<float>(10, 0.0f));
}

TEST(Conditioning, ResamplingKeepsLengthAndTone) {
  std::vector<float> tone(44100);
  for (size_t n = 0; n < tone.size(); ++n)
    tone[n] = float(0.5 * std::sin(n * 2 * M_PI * 1000 / 44100));
  const std::vector<float> out = resample(tone, 44100, 22096);
  EXPECT_NEAR(double(out.size()), 22096, 2);
  double energy = 0;
  // Leaves out 1000 samples at each end, where the resampler has no signal on one side. A sine of
  // amplitude 0.5 has a mean square of 0.5 x 0.5 / 2 = 0.125.
  for (size_t n = 1000; n < out.size() - 1000; ++n) energy += out[n] * out[n];
  EXPECT_NEAR(energy / double(out.size() - 2000), 0.125, 0.005);
  EXPECT_EQ(mix_to_mono(std::vector<float>{1, 0, 0.5f, -0.5f}, 2), (std::vector<float>{0.5f, 0}));
}

}  // namespace
}  // namespace korvus::encode
