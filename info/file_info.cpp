/*
 * Turns a file's length and first bytes into a FileInfo, then writes that record as text lines or
 * as one JSON object. describe() does the work without opening the file, and calls add_warnings()
 * last because the warnings judge fields already set. Values that cannot be worked out stay empty
 * optionals, which both writers skip, so a new field needs its own line in each writer. The JSON
 * writers share add_path() and dumped(), which keep the output valid UTF-8 whatever bytes a file's
 * name holds.
 */
#include "info/file_info.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "format/foreign_file.h"
#include "format/soundfile.h"
#include "frontend/frontend.h"
#include "frontend/report.h"
#include "platform/hardware.h"

namespace korvus::info {

namespace {

using Json = nlohmann::ordered_json;

// Works on its own copy; a name of nothing but spaces becomes empty.
std::string without_trailing_space(std::string name) {
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

template <typename... Values>
std::string formatted(const char* format, Values... values) {
  // snprintf cuts the result at 255 characters, so text of unbounded length, such as a path, must
  // be appended outside this call. The arguments go through C varargs, so each must match its
  // conversion exactly; hence the casts at the callers.
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

void add_warnings(FileInfo& info) {
  if (info.foreign) info.warnings.push_back(foreign_file_warning(*info.foreign));
  // Without a header the divisor and type still hold their default 0, so the checks below would
  // warn about values never read from the file.
  if (!info.has_header) {
    info.warnings.push_back(formatted(
        "the file has %lld bytes: a soundfile is a 32-byte header followed by its samples, "
        "so korvus refuses it",
        static_cast<long long>(info.size_bytes)));
    return;
  }
  if (info.divisor < MIN_DIVISOR) {
    info.warnings.push_back(formatted("the divisor %u is below %u, the lowest that korvus plays",
                                      unsigned{info.divisor}, unsigned{MIN_DIVISOR}));
  }
  if (info.file_type > SF_CONVERTED_PAS) {
    info.warnings.push_back(formatted(
        "type %u is not one of 0 to 3: korvus plays it as 2-bit codes", unsigned{info.file_type}));
  }
  if (info.size_bytes > MAX_FILE_BYTES) {
    info.warnings.push_back(formatted("the file is larger than %lld bytes, the most korvus plays",
                                      static_cast<long long>(MAX_FILE_BYTES)));
  }
}

// What the codes of a type are, in words; types 1 and 2 share the report's
// name, not their encoding.
std::string encoding_of(uint8_t file_type) {
  switch (file_type) {
    case SF_CONVERTED_SB:
      return "4-bit levels, masked";
    case SF_NATIVE_DELTA:
    case SF_CONVERTED_PAS:
      return "4-bit deltas, masked";
    case SF_NATIVE_2BIT:
      return "2-bit levels";
    default:
      return "2-bit levels (as type 1)";
  }
}

// A name's bytes in hex, two digits each.
std::string hex_bytes(const std::string& text) {
  std::string hex;
  // The cast to uint8_t stops sign extension: where char is signed, the byte E9 would otherwise
  // print as ffffffe9 and break the two digits a byte.
  for (const char character : text)
    hex += formatted("%02x", unsigned{static_cast<uint8_t>(character)});
  return hex;
}

bool is_utf8(const std::string& text) {
  try {
    // dump() with its default error handler throws type_error on invalid UTF-8, so the serializer
    // itself is the test and its text is thrown away.
    static_cast<void>(Json(text).dump());
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

// The object's path fields: see as_json.
void add_path(Json& object, const std::string& path) {
  // The raw bytes go in as they are; bad ones are replaced only when dumped() writes the object.
  // The hex copy is added just for such names, as the replacement loses them.
  object["path"] = path;
  if (!is_utf8(path)) object["path_bytes"] = hex_bytes(path);
}

std::string dumped(const Json& object) {
  // Indent -1 keeps the object on one line. The replace handler writes U+FFFD where the default
  // would throw, which covers every string in the object, not only the path.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A fraction kept to three decimals.
double three_decimals(double value) { return std::round(value * 1000) / 1000; }

}  // namespace

FileInfo describe(const std::string& path, int64_t size_bytes, std::span<const uint8_t> start) {
  FileInfo info;
  info.path = path;
  info.size_bytes = size_bytes;
  info.foreign = foreign_file(path, start);
  // Both tests are needed: the length must leave at least one payload byte, and the parser below
  // gets a bare pointer, so the whole header must really be in start.
  info.has_header = size_bytes > static_cast<int64_t>(SOUNDFILE_HEADER_BYTES) &&
                    start.size() >= SOUNDFILE_HEADER_BYTES;
  if (!info.has_header) {
    add_warnings(info);
    return info;
  }
  const SoundfileHeader header = parse_soundfile_header(start.data());
  info.divisor = header.divisor;
  info.divisor_word = header.divisor_word;
  info.file_type = header.file_type;
  info.speaker_name = without_trailing_space(format_name(header.file_type, OUT_SPEAKER));
  info.blaster_name = without_trailing_space(format_name(header.file_type, OUT_BLASTER));
  info.encoding = encoding_of(header.file_type);
  // Two codes in a byte give 4 bits each, four give 2.
  info.bits_per_code = 8 / codes_per_byte(header.file_type);
  // Cannot wrap below zero, since has_header means the file is longer than its header. A file of
  // 1032 bytes has 1000 of payload: 2000 codes at two a byte.
  const auto payload_bytes = static_cast<uint64_t>(size_bytes) - SOUNDFILE_HEADER_BYTES;
  info.codes = payload_bytes * codes_per_byte(header.file_type);
  // Keeps a zero divisor out of the division; the rates and play times then stay empty.
  if (header.divisor >= 1) {
    info.code_rate_hz = static_cast<double>(TIMER_CLOCK_HZ) / header.divisor;
    info.bit_rate = *info.code_rate_hz * info.bits_per_code;
    info.sampling_frequency_hz = sampling_frequency(header.divisor, header.file_type);
    info.play_seconds = soundfile_play_seconds(static_cast<uint64_t>(size_bytes), header);
    if (size_bytes <= MAX_FILE_BYTES) {
      const ReportedPlayTime time =
          reported_play_time(size_bytes, header.divisor, header.file_type);
      info.reported_play_time = formatted("%d mins, %d secs", time.minutes, time.seconds);
    }
  }
  info.builtin_start = builtin_scramble_start(header.file_type);
  // The built-in start stands unless a masked type's search below chooses another.
  info.used_start = info.builtin_start;
  if (is_four_bit_type(header.file_type)) {
    // start holds at least the header here, so the subspan is valid, though it may be empty.
    info.scramble = find_scramble_start(header.file_type, start.subspan(SOUNDFILE_HEADER_BYTES));
    info.used_start = chosen_scramble_start(header.file_type, *info.scramble);
  }
  add_warnings(info);
  return info;
}

std::string clock_time(double seconds) {
  // Rounds once, before splitting, so that a carry reaches the minutes: 59.996 s becomes 6000
  // hundredths and prints 0:01:00.00, not 60 seconds. 3723.45 s is 372345 hundredths, which gives
  // 1:02:03.45.
  const auto hundredths = static_cast<long long>(std::llround(seconds * 100));
  return formatted("%lld:%02lld:%02lld.%02lld", hundredths / 360000, hundredths / 6000 % 60,
                   hundredths / 100 % 60, hundredths % 100);
}

std::string as_text(const FileInfo& info) {
  constexpr double LONG_SECONDS = 60;
  std::string text;
  auto line = [&](const char* name, const std::string& value) {
    // Only the padded name passes through formatted(); the value is joined on afterwards, so a
    // long path is not cut.
    text += formatted("%-17s: ", name) + value + "\n";
  };
  line("File", info.path);
  line("File size", formatted("%lld bytes", static_cast<long long>(info.size_bytes)));
  if (info.has_header) {
    std::string type = formatted("%u, ", unsigned{info.file_type}) + info.speaker_name;
    if (info.blaster_name != info.speaker_name) {
      type += " (through the Sound Blaster: " + info.blaster_name + ")";
    }
    line("Type", type);
    line("Encoding", info.encoding);
    line("Channels", formatted("%u", info.channels));
    line("Bits per code", formatted("%u", info.bits_per_code));
    std::string divisor = formatted("%u", unsigned{info.divisor});
    if (info.code_rate_hz) divisor += formatted(", %.1f codes a second", *info.code_rate_hz);
    line("Divisor", divisor);
    if (info.sampling_frequency_hz) {
      line("Sampling freq.", formatted("%u hz", *info.sampling_frequency_hz));
    }
    if (info.bit_rate) line("Bit rate", formatted("%.1fk", *info.bit_rate / 1000));
    line("Codes", formatted("%llu", static_cast<unsigned long long>(info.codes)));
    if (info.play_seconds) {
      std::string time = formatted("%.2f s", *info.play_seconds);
      // From a minute up the clock form follows: 83.5 s reads "83.50 s = 0:01:23.50".
      if (*info.play_seconds >= LONG_SECONDS) time += " = " + clock_time(*info.play_seconds);
      if (info.reported_play_time) time += " (the player shows " + *info.reported_play_time + ")";
      line("Play time", time);
    }
    if (info.scramble) {
      const ScrambleGuess& guess = *info.scramble;
      std::string start =
          scramble_start_text(guess.start) +
          formatted(" found, confidence %.2f; korvus uses ", shown_confidence(guess.confidence)) +
          scramble_start_text(info.used_start);
      start += is_confident(guess) ? "" : ", the built-in value";
      line("Mask start", start);
    }
  }
  for (const std::string& warning : info.warnings) line("Warning", warning);
  return text;
}

std::string as_json(const FileInfo& info) {
  // An ordered_json keeps insertion order, so the order of the assignments below is the order of
  // the fields in the output.
  Json object;
  add_path(object, info.path);
  object["size_bytes"] = info.size_bytes;
  if (info.has_header) {
    object["type"] = info.file_type;
    object["type_name"] = info.speaker_name;
    object["type_name_sound_blaster"] = info.blaster_name;
    object["encoding"] = info.encoding;
    object["channels"] = info.channels;
    object["bits_per_code"] = info.bits_per_code;
    object["divisor"] = info.divisor;
    object["codes"] = info.codes;
    if (info.code_rate_hz) object["code_rate_hz"] = three_decimals(*info.code_rate_hz);
    if (info.sampling_frequency_hz) object["sampling_frequency_hz"] = *info.sampling_frequency_hz;
    if (info.bit_rate) object["bit_rate"] = three_decimals(*info.bit_rate);
    if (info.play_seconds) {
      object["play_seconds"] = three_decimals(*info.play_seconds);
      // Made from the unrounded seconds, so the rounding to three decimals above does not feed
      // into it.
      object["play_time"] = clock_time(*info.play_seconds);
    }
    if (info.reported_play_time) object["reported_play_time"] = *info.reported_play_time;
    if (info.scramble) {
      object["scramble_start"] = {{"found", info.scramble->start},
                                  {"confidence", three_decimals(info.scramble->confidence)},
                                  {"builtin", info.builtin_start},
                                  {"used", info.used_start}};
    }
  }
  if (info.foreign) {
    // Starts as null and becomes an object with the first key set; an empty format or extension
    // gets no key.
    Json note;
    if (!info.foreign->format.empty()) note["starts_as"] = info.foreign->format;
    if (!info.foreign->extension.empty()) note["extension"] = info.foreign->extension;
    object["not_a_soundfile"] = note;
  }
  object["warnings"] = info.warnings;
  return dumped(object);
}

std::string error_as_json(const std::string& path, const std::string& error) {
  Json object;
  add_path(object, path);
  // The message may quote a name with bytes that are not UTF-8; dumped() replaces those too.
  object["error"] = error;
  return dumped(object);
}

}  // namespace korvus::info
