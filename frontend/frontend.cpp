/*
 * Takes one command line from the banner to an exit status: it names the file, applies the
 * options, opens and sizes the file, starts the engine, prefills, prints the report and pumps the
 * stream until playing falls to 0. FrontEndState carries the handle, buffer and sizes from step to
 * step, while volume and output device go straight into the engine. The helpers print their own
 * message and hand back a failure text, which Run passes to the observer. Once the buffer is
 * allocated, the ways out go through close_and_free, with player_abort first if the engine must
 * still be stopped.
 */
#include "frontend/frontend.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frontend/report.h"
#include "probe/probe.h"
#include "system/system.h"

namespace korvus {

namespace {

constexpr const char* BANNER =
    "Orvanex / SoundBlaster / Pro AudioSpectrum Playback Utility\n"
    "Version 2.17 (Beta) August 28, 1991\n"
    "\n"
    "This version plays both the old and new Orvanex Soundfile formats along\n"
    "with SoundBlaster and Pro AudioSpectrum files converted by the Orvanex\n"
    "Converters. Soundfiles can be played through the internal pc speaker\n"
    "OR through the Soundblaster board. This player is compatible with memory\n"
    "managers such as QEMM, 386MAX, and HIMEM.\n"
    "\n"
    "SYNTAX: KORVUS Filename (V)olume 1-9 (S)oundblaster \n"
    "\n";

constexpr const char* USAGE =
    "Example: KORVUS MUSIC V7 - Plays file MUSIC at Volume 7 through PC speaker.\n"
    "Example: KORVUS MUSIC S - Plays file MUSIC through the SoundBlaster.\n";

constexpr const char* DEFAULT_EXTENSION = ".kvs";
constexpr uint16_t PREFILL_CALLS = 10;
constexpr uint16_t STREAMING = 1;
// The file's first byte lies at index 1 of the buffer, which is why open_soundfile asks for one
// byte more than the file's length.
constexpr uint32_t START_OFFSET = 1;
// Where the header's file_type lies in the buffer: start offset + byte 6.
constexpr uint32_t FILE_TYPE_POSITION = START_OFFSET + 6;
constexpr int16_t DEFAULT_VOLUME_COPY = 9;

enum class Outcome { go_on, exit_failure };

// Copies the first argument into file_name, with the default extension when
// the whole argument holds no '.'.
Outcome take_file_name(FrontEndState& front_end, const std::string& argument, Runtime& runtime,
                       std::string& failure) {
  const std::string name = player_file_name(argument);
  // The test is >= because the NUL needs the record's last byte. The size already includes an
  // added extension: 123 characters without a dot become 127 and fit, 124 become 128 and are
  // refused.
  if (name.size() >= ARGUMENT_RECORD_BYTES) {
    print_formatted(runtime, "File name too long: at most %zu characters, extension included.\n",
                    ARGUMENT_RECORD_BYTES - 1);
    failure = "the soundfile's name is too long: at most " +
              std::to_string(ARGUMENT_RECORD_BYTES - 1) + " characters, extension included";
    return Outcome::exit_failure;
  }
  std::memcpy(front_end.file_name, name.c_str(), name.size() + 1);
  return Outcome::go_on;
}

// The character after a volume letter as a volume of 1 to 9.
uint16_t volume_from(char character, bool is_second_argument) {
  // The low four bits turn '1' to '9' into 1 to 9 and any other character into something from 0 to
  // 15. '0', or the NUL after a letter that ends the argument, gives 0 and so 1. ':' (3Ah) gives
  // 10, which becomes 4 in the second argument and 9 in the third.
  uint16_t volume = static_cast<unsigned char>(character) & 0x0F;
  if (volume == 0) volume = 1;
  if (volume > 9) volume = is_second_argument ? 4 : 9;
  return volume;
}

// Searches the whole argument for letters instead of parsing it, so "V5S" sets the volume and
// selects the card at once. An argument with neither letter is accepted and leaves the engine as
// it was.
Outcome take_option(FrontEndState& front_end, System& system, const std::string& argument,
                    bool is_second_argument, Runtime& runtime, std::string& failure) {
  if (argument.size() >= ARGUMENT_RECORD_BYTES) {
    print_formatted(runtime, "Option too long: at most %zu characters.\n",
                    ARGUMENT_RECORD_BYTES - 1);
    failure = "an option argument is too long: at most " +
              std::to_string(ARGUMENT_RECORD_BYTES - 1) + " characters";
    return Outcome::exit_failure;
  }
  std::memcpy(front_end.option_text, argument.c_str(), argument.size() + 1);
  front_end.option_index = 0;

  // A capital is preferred wherever it stands: "v3V7" gives volume 7.
  const char* letter = std::strchr(front_end.option_text, 'V');
  if (letter == nullptr) letter = std::strchr(front_end.option_text, 'v');
  if (letter != nullptr) {
    // The position just after the letter. If the letter comes last, this is the NUL, which is
    // still inside the record.
    front_end.option_index = static_cast<int16_t>(letter - front_end.option_text + 1);
    const uint16_t volume =
        volume_from(front_end.option_text[front_end.option_index], is_second_argument);
    // Both copies must agree: the report prints engine.volume but looks up the delta peak level
    // with volume_copy.
    system.engine.volume = volume;
    front_end.volume_copy = static_cast<int16_t>(volume);
  }

  // This search is independent of the one for V. In "VS" the S counts twice, as the volume
  // character (53h & 0Fh = 3) and as the request for the card.
  if (std::strpbrk(front_end.option_text, "Ss") != nullptr) {
    runtime.print("*** SoundBlaster card ");
    if (probe_sound_card(system.hardware) == 0) {
      runtime.print("not found! ***\n\n");
      failure =
          "no Sound Blaster answered at port 220h; leave out S to play through the PC speaker";
      return Outcome::exit_failure;
    }
    runtime.print("detected and initialized ***\n\n");
    system.engine.output_device = OUT_BLASTER;
  }
  return Outcome::go_on;
}

// Opens, sizes and allocates. On failure everything it did is undone.
Outcome open_soundfile(FrontEndState& front_end, Runtime& runtime, std::string& failure) {
  front_end.soundfile_handle = runtime.open_file(front_end.file_name);
  if (front_end.soundfile_handle == NO_FILE) {
    // The runtime has said why on the error stream.
    runtime.print("Error opening file!\n");
    // The failure text stays empty, so failed() returns 1 without calling the observer.
    return Outcome::exit_failure;
  }
  front_end.file_length = runtime.file_length(front_end.soundfile_handle);
  // Must come before the narrowing below: the limit is 2147483646, so length + 1 is at most
  // 2147483647, the largest int32_t.
  if (front_end.file_length > MAX_FILE_BYTES) {
    runtime.close_file(front_end.soundfile_handle);
    print_formatted(runtime, "File too large: at most %lld bytes can be played.\n",
                    static_cast<long long>(MAX_FILE_BYTES));
    failure =
        "the soundfile is too large to play: at most " + std::to_string(MAX_FILE_BYTES) + " bytes";
    return Outcome::exit_failure;
  }
  front_end.buffer_size = static_cast<int32_t>(front_end.file_length + 1);
  // A file of up to 399999 bytes fits whole beside the unused first byte; a longer one has to pass
  // through a buffer of MAX_BUFFER_BYTES.
  if (front_end.buffer_size > static_cast<int32_t>(MAX_BUFFER_BYTES)) {
    front_end.buffer_size = MAX_BUFFER_BYTES;
  }
  front_end.sample_buffer = runtime.allocate(static_cast<uint32_t>(front_end.buffer_size));
  if (front_end.sample_buffer == nullptr) {
    runtime.close_file(front_end.soundfile_handle);
    runtime.print("Not enough free memory!\n");
    failure = "not enough memory for the sample buffer";
    return Outcome::exit_failure;
  }
  return Outcome::go_on;
}

// The reason for the error stream of a stream_open result that stops the run.
std::string stream_open_failure(uint16_t result) {
  switch (result) {
    case 1:
    case 2:
      return "the sample buffer could not be set up";
    case 3:
      return "the soundfile could not be read";
    case 4:
      return "playback is already running";
    default:
      return "the soundfile is empty: there is nothing to play";
  }
}

// The message for a stream_open result that stops the run, or nullptr.
const char* stream_open_message(uint16_t result) {
  // The null result for 0 doubles as play_open_file's test for success, so each result that stops
  // the run needs a text here. Keep the cases in step with those of stream_open_failure.
  switch (result) {
    case 0:
      return nullptr;
    case 1:
    case 2:
      return "Buffer error.\n";
    case 3:
      return "Error reading file!\n";
    case 4:
      return "Playback is already running.\n";
    default:
      return "The file is empty: there is nothing to play.\n";
  }
}

// The state of one run. It owns its FrontEndState but only refers to the system, runtime and
// observer, which must outlive it.
class Run {
 public:
  Run(System& system, Runtime& runtime, RunObserver& observer)
      : system_(system), runtime_(runtime), observer_(observer) {}

  int play(std::span<const std::string> arguments);

 private:
  int play_open_file();
  // Hands the status back so that an exit is a single return. Call it once, and only after
  // open_soundfile has succeeded: it does not reset the handle or the pointer.
  int close_and_free(int status) {
    runtime_.close_file(front_end_.soundfile_handle);
    runtime_.release(front_end_.sample_buffer);
    return status;
  }
  // Stops the engine before releasing the buffer that the engine was given. With no failure text
  // the observer is not called, as is wanted when engine_started() has refused.
  int abort_close_and_free(const char* message, const std::string& failure = {}) {
    player_abort(system_);
    close_and_free(1);
    if (message != nullptr) runtime_.print(message);
    return failed(failure);
  }
  // Ends with status 1; the reason goes to the observer when there is one.
  int failed(const std::string& failure) {
    if (!failure.empty()) observer_.run_failed(failure);
    return 1;
  }

  System& system_;
  Runtime& runtime_;
  RunObserver& observer_;
  FrontEndState front_end_;
};

int Run::play(std::span<const std::string> arguments) {
  runtime_.clear_screen();
  runtime_.print(BANNER);
  if (arguments.empty() || arguments.size() > 3) {
    runtime_.print(USAGE);
    return failed(arguments.empty() ? "no soundfile named"
                                    : "too many arguments: a soundfile and up to two options");
  }
  // Without a V option, the report's peak level lookup uses this value.
  front_end_.volume_copy = DEFAULT_VOLUME_COPY;
  std::string failure;
  if (take_file_name(front_end_, arguments[0], runtime_, failure) != Outcome::go_on) {
    return failed(failure);
  }
  // Options apply in order, so with "V3 V7" the volume ends as 7.
  for (size_t index = 1; index < arguments.size(); ++index) {
    if (take_option(front_end_, system_, arguments[index], index == 1, runtime_, failure) !=
        Outcome::go_on) {
      return failed(failure);
    }
  }
  if (open_soundfile(front_end_, runtime_, failure) != Outcome::go_on) return failed(failure);
  return play_open_file();
}

int Run::play_open_file() {
  // A file of only a header, or less, has no sample to play and would leave
  // the header that the engine reads beyond the data.
  if (front_end_.file_length > 0 &&
      front_end_.file_length <= static_cast<int64_t>(SOUNDFILE_HEADER_BYTES)) {
    // Lengths 1 to 32 end here. A length of 0 goes on to stream_open, whose result selects the
    // message.
    close_and_free(1);
    runtime_.print(
        "The file is too short to hold any sound: a soundfile is a 32-byte header"
        " followed by its samples.\n");
    return failed("the soundfile is too short to play: it holds no sound after its " +
                  std::to_string(SOUNDFILE_HEADER_BYTES) + "-byte header");
  }
  const uint16_t opened = stream_open(
      system_, front_end_.sample_buffer, static_cast<uint32_t>(front_end_.buffer_size), STREAMING,
      front_end_.soundfile_handle, static_cast<uint32_t>(front_end_.file_length), START_OFFSET);
  if (const char* message = stream_open_message(opened)) {
    // The engine has started only for result 0.
    close_and_free(1);
    runtime_.print(message);
    return failed(stream_open_failure(opened));
  }
  // Reads the engine's divisor, so it has to follow stream_open, and the engine must then be
  // stopped on refusal. It also keeps a divisor of 0 from the report, which divides by it.
  if (system_.engine.divisor < MIN_DIVISOR) {
    player_abort(system_);
    close_and_free(1);
    print_formatted(runtime_,
                    "The file's sample clock divisor is %u, too small to play: the lowest is %u.\n",
                    system_.engine.divisor, MIN_DIVISOR);
    return failed("the soundfile's sample clock divisor is " +
                  std::to_string(system_.engine.divisor) + ", too small to play (the lowest is " +
                  std::to_string(MIN_DIVISOR) + ")");
  }
  if (!observer_.engine_started(front_end_)) return abort_close_and_free(nullptr);

  if (player_install(system_) != 0) {
    return abort_close_and_free("Orvanex technology requires a 286/386/486 CPU\n",
                                "the processor check failed: the player needs an 80286 or later");
  }

  // The signed cast affects what is printed: a type byte of 200 shows as -56.
  const auto file_type = static_cast<int8_t>(front_end_.sample_buffer[FILE_TYPE_POSITION]);
  if (system_.engine.output_device == OUT_SPEAKER) {
    print_formatted(runtime_, "Building Frequency table (%d)...\n\n", file_type);
  } else {
    print_formatted(runtime_, "Building Frequency table (%d)...  ", file_type);
  }

  // The gate doubles as the loop counter, so the pump sees it fall from 10 to 1 over the prefill
  // calls, and it is 0 while the report prints.
  system_.engine.play_gate = PREFILL_CALLS;
  while (system_.engine.play_gate > 0) {
    system_.pump(system_);
    --system_.engine.play_gate;
  }
  // Settled before the report, which prints the volume. On the card the value is left alone.
  if (system_.engine.output_device == OUT_SPEAKER && system_.engine.volume == NO_VOLUME) {
    system_.engine.volume = 9;
  }
  print_playback_report(front_end_, system_.engine, runtime_);

  // ESC during the prefill or the report has stopped the engine already;
  // nothing would clear playing again.
  if (system_.engine.stopped) return close_and_free(0);

  observer_.playback_starting(front_end_);
  // The gate opens last, when playing is already 1. The loop itself does not clear playing; it
  // relies on the pump or a handler to do so.
  system_.engine.playing = 1;
  system_.engine.play_gate = PLAY_GATE_OPEN;
  while (system_.engine.playing != 0) {
    observer_.play_loop_turn();
    if (system_.pump(system_) != 0) {
      // A failed read would otherwise end the run as if it had succeeded.
      return abort_close_and_free("Error reading file!\n",
                                  "the soundfile could not be read while playing");
    }
  }
  return close_and_free(0);
}

}  // namespace

std::string player_file_name(std::string_view argument) {
  std::string name(argument);
  // The dot may be anywhere: "MUSIC" becomes "MUSIC.kvs", but "../MUSIC" stays as it is.
  if (name.find_last_of('.') == std::string::npos) name += DEFAULT_EXTENSION;
  return name;
}

// Formats twice, first to measure and then into a buffer of that size, so text of any length is
// printed whole. The first pass uses up its argument list, hence the copy. An empty result or a
// formatting error prints nothing.
void print_formatted(Runtime& runtime, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length > 0) {
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    runtime.print(std::string_view(text.data(), static_cast<size_t>(length)));
  }
  va_end(arguments);
}

int run_player(System& system, Runtime& runtime, std::span<const std::string> arguments,
               RunObserver& observer) {
  Run run(system, runtime, observer);
  return run.play(arguments);
}

}  // namespace korvus
