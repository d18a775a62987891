/*
 * Works out and prints what the user sees before the sound starts. print_playback_report stores
 * the play time in FrontEndState, prints from there, and leaves the engine's peak_level set where
 * device or format calls for it. Whole-number division rounds the figures down, so they can differ
 * from soundfile_play_seconds.
 */
#include "frontend/report.h"

#include "engine/engine.h"
#include "format/soundfile.h"
#include "frontend/frontend.h"
#include "platform/dos.h"
#include "platform/hardware.h"

namespace korvus {

namespace {

void print_format_lines(const EngineState& engine, Runtime& runtime) {
  runtime.print("File Format: ");
  runtime.print(format_name(engine.file_type, engine.output_device));
  print_formatted(runtime, "at a Sampling Frequency of %u hz\n\n",
                  sampling_frequency(engine.divisor, engine.file_type));
}

void work_out_play_time(FrontEndState& front_end, const EngineState& engine) {
  const ReportedPlayTime time =
      reported_play_time(front_end.file_length, engine.divisor, engine.file_type);
  front_end.samples_per_byte = time.samples_per_byte;
  front_end.total_seconds = time.total_seconds;
  front_end.minutes = time.minutes;
  front_end.seconds = time.seconds;
}

}  // namespace

const char* format_name(uint16_t file_type, uint16_t output_device) {
  // On the card only type 0 has a name of its own; even an unknown type prints as "Orvanex ".
  if (output_device == OUT_BLASTER) {
    return file_type == SF_CONVERTED_SB ? "Converted SoundBlaster " : "Orvanex ";
  }
  switch (file_type) {
    case SF_CONVERTED_SB:
      return "Converted SoundBlaster ";
    case SF_NATIVE_2BIT:
    case SF_NATIVE_DELTA:
      return "Orvanex ";
    case SF_CONVERTED_PAS:
      return "Converted Pro AudioSpectrum ";
    default:
      return "Unknown filetype! ";
  }
}

ReportedPlayTime reported_play_time(int64_t file_length, uint16_t divisor, uint16_t file_type) {
  ReportedPlayTime time;
  time.samples_per_byte = file_type == SF_NATIVE_2BIT ? 4 : 2;
  const int32_t sample_rate = static_cast<int32_t>(TIMER_CLOCK_HZ / divisor);
  const int32_t bytes_per_second = sample_rate / time.samples_per_byte;
  // With 4000 bytes a second, a file of 259999 bytes gives 260000 / 4000 = 65 seconds, split below
  // into 1 minute and 5 seconds.
  time.total_seconds = static_cast<int32_t>((file_length + 1) / bytes_per_second);
  time.minutes = time.total_seconds / 60;
  time.seconds = time.total_seconds - 60 * time.minutes;
  // Applies to whole minutes too: 120 seconds shows as 2 mins, 1 secs, while total_seconds stays
  // 120.
  if (time.seconds == 0) time.seconds = 1;
  return time;
}

unsigned sampling_frequency(uint16_t divisor, uint16_t file_type) {
  const unsigned sample_rate = TIMER_CLOCK_HZ / divisor;
  // Only the printed frequency is doubled for type 2; the play time uses the plain rate.
  return file_type == SF_NATIVE_DELTA ? sample_rate * 2 : sample_rate;
}

void print_playback_report(FrontEndState& front_end, EngineState& engine, Runtime& runtime) {
  if (engine.output_device == OUT_BLASTER) {
    runtime.print("Data will be converted to 8 bit PCM format\n\n");
    work_out_play_time(front_end, engine);
    print_formatted(runtime, "Playing '%s' - Play time is %d mins, %d secs\n\n",
                    front_end.file_name, front_end.minutes, front_end.seconds);
    print_format_lines(engine, runtime);
    runtime.print("Press ESC anytime to exit\n\n");
    engine.peak_level = BLASTER_PEAK_LEVEL;
    return;
  }
  work_out_play_time(front_end, engine);
  print_formatted(runtime, "Playing '%s' at Volume %d - Play time is %d mins, %d secs\n\n",
                  front_end.file_name, engine.volume, front_end.minutes, front_end.seconds);
  print_format_lines(engine, runtime);
  if (engine.file_type >= SF_NATIVE_DELTA) {
    // volume_copy is 1 to 9, from volume_from or the default, so the index stays inside the table:
    // volume 7 gives 16. Types 0 and 1 leave peak_level unchanged.
    engine.peak_level = PEAK_LEVEL_BY_VOLUME[static_cast<size_t>(front_end.volume_copy)];
  }
  runtime.print("Press ESC anytime to exit\n\n");
}

}  // namespace korvus
