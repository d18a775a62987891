// Turning a mono signal into a soundfile: header, codes and their packing,
// a block at a time. Pure logic, no input or output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "encode/device_model.h"

namespace korvus::encode {

class WindowedSearch;
class DeltaSearch;

struct EncodeSettings {
  uint8_t file_type = 2;  // SoundfileType
  Playback playback;
  uint8_t scramble_start = 0;  // mask counter before the first code
  // The level types round each sample to the nearest level instead of
  // searching: the reference that the search is measured against.
  bool plain_rounding = false;
};

// The rate at which the target's sample clock ticks for this divisor: the
// code rate on the card, twice it on the speaker (from divisor / 2).
double tick_rate_hz(const Playback& playback);

// The code rate that the target plays: the tick rate over the ticks per code.
double code_rate_hz(const Playback& playback);

// The rate of the signal that the encoder takes: one sample for each
// output of the decoder, so the code rate, and twice it for the delta types
// on the speaker, which apply each code on both of its ticks.
double signal_rate_hz(const EncodeSettings& settings);

// The sound levels the target can make, lowest and highest, for the type,
// and the level that a signal of 0 is given: halfway between them on the
// card; on the speaker the level types' level nearest halfway, so that
// silence is silent, and the delta types' even level nearest halfway. Each
// code moves the speaker's delta level twice, so that the level stays even
// from its start at 16 unless a clamp at 1 makes it odd by a loud tick; the
// decoder holds an even level without such a detour.
struct SoundRange {
  double lowest = 0;
  double highest = 0;
  double middle = 0;
};
SoundRange sound_range(uint8_t file_type, const Playback& playback);

// The length of the ramps that lead from the device's resting level into
// the sound and back out of it, so that playback starts and ends without a
// thump: the card rests far above the middle of its values, the speaker far
// below. The outputs' AC coupling (a high-pass near 10 Hz) turns a ramp
// into a bump as high as its steepest slope; at 0.3 s the bump of a ramp
// over half the speaker's range stays below the level of quiet speech.
//
// A ramp crosses the levels between rest and the sound's middle, and the
// crossing of a step between two of them is heard: as a step, or at best,
// alternating between them, as noise of half the step's height. Where a
// step on the way is larger than RAMP_STEP_SHARE of the type's range, that
// is louder than quiet programs, so the file starts at once on the level of
// silence (or on the nearest to rest from which every step is small) and
// ends there: korvus starts its output with the AC coupling charged to the
// opening level and fades out before the switch-off, so that the jump from
// and to rest is not heard. The delta types on the speaker whose ceiling
// is silent ramp in a straight line of steps of their own
// (delta_ramp_codes); at volumes whose ceiling is louder the levels above
// it can only be passed downwards, by steps of two levels a code, and the
// search jumps to silence at once instead.
inline constexpr double RAMP_SECONDS = 0.3;
inline constexpr double RAMP_STEP_SHARE = 1.0 / 8;

// The ramps that the delta types on the card take through the search:
// raised cosines of RAMP_SECONDS from the device's resting level (or the
// nearest the type reaches) to 0, and after the signal from its last
// sample back to rest.
std::vector<float> ramp_in(const EncodeSettings& settings);
std::vector<float> ramp_out(float last, const EncodeSettings& settings);

// The 32 header bytes: the divisor in byte 0 and the type in byte 6, zeros
// elsewhere.
std::vector<uint8_t> soundfile_header(const EncodeSettings& settings);

// Packs codes into payload bytes: 4-bit codes masked from scramble_start,
// high nibble first; 2-bit codes from the top pair down.
class CodePacker {
 public:
  explicit CodePacker(const EncodeSettings& settings);
  // Appends the bytes that codes complete.
  void push(std::span<const uint8_t> codes, std::vector<uint8_t>& bytes);
  // Completes the last byte with codes that hold the sound (at least one
  // byte in all) and appends it.
  void finish(std::vector<uint8_t>& bytes);

 private:
  uint8_t file_type_;
  unsigned per_byte_;
  uint8_t counter_;
  uint8_t byte_ = 0;
  unsigned in_byte_ = 0;
  uint8_t last_code_;
  bool any_byte_ = false;
};

// Makes a soundfile from a signal that arrives in blocks: samples at
// signal_rate_hz, -1 to 1 for the target's whole range (values beyond are
// clipped), with ramps added (see RAMP_SECONDS). The file's bytes go to the sink in order, the
// header first; the same signal gives the same bytes however it is cut up,
// and memory stays the same however long it is.
class SoundfileEncoder {
 public:
  using Sink = std::function<void(std::span<const uint8_t>)>;
  SoundfileEncoder(const EncodeSettings& settings, Sink sink);
  ~SoundfileEncoder();
  SoundfileEncoder(const SoundfileEncoder&) = delete;
  SoundfileEncoder& operator=(const SoundfileEncoder&) = delete;

  void push(std::span<const float> signal);
  // The end ramp and the last codes; call once, after the last push.
  void finish();

  // The signal samples pushed so far, ramps left out.
  uint64_t signal_samples() const { return signal_samples_; }
  // The bytes handed to the sink so far.
  uint64_t file_bytes() const { return file_bytes_; }

 private:
  // How the file leads into the sound and out of it: the level types by
  // codes of their own from and to ramp_end_; the delta types on the
  // speaker by steps of their own from and to rest, or through the search
  // from and to silence; on the card through the search from and to rest.
  enum class Ramps : uint8_t { level_steps, delta_steps, searched_silence, searched_rest };

  EncodeSettings settings_;
  Sink sink_;
  SoundRange range_;
  Ramps ramps_;
  std::vector<double> code_levels_;  // the level types' sounds, by code
  double ramp_end_ = 0;              // the level types' ramps' end away from the sound
  std::unique_ptr<WindowedSearch> search_;
  DeltaSearch* delta_search_ = nullptr;  // search_, where the ramps go by steps
  bool started_ = false;
  float last_ = 0;
  uint64_t signal_samples_ = 0;
  uint64_t file_bytes_ = 0;
  CodePacker packer_;
  std::vector<float> sound_;
  std::vector<uint8_t> codes_;
  std::vector<uint8_t> bytes_;

  double middle_sound() const;
  void start();
  void feed(std::span<const float> signal);
  void pack(std::span<const uint8_t> codes);
  void flush();
};

// The whole soundfile for signal, through a SoundfileEncoder.
std::vector<uint8_t> encode_soundfile(std::span<const float> signal,
                                      const EncodeSettings& settings);

// The codes for signal (at signal_rate_hz), before masking, with no ramps.
std::vector<uint8_t> choose_codes(std::span<const float> signal, const EncodeSettings& settings);

// Header and payload for codes, packed by a CodePacker.
std::vector<uint8_t> pack_soundfile(std::span<const uint8_t> codes, const EncodeSettings& settings);

}  // namespace korvus::encode
