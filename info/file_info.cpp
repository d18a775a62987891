#include "info/file_info.h"

#include <cstdio>

#include "engine/engine.h"
#include "format/soundfile.h"
#include "frontend/frontend.h"
#include "frontend/report.h"
#include "platform/hardware.h"

namespace korvus::info {

namespace {

std::string without_trailing_space(std::string name) {
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

template <typename... Values>
std::string formatted(const char* format, Values... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

void add_warnings(FileInfo& info) {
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

// A JSON string: quotes, backslashes and control characters escaped; other
// bytes as they are.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    if (character == '"' || character == '\\') {
      out += '\\';
      out += character;
    } else if (byte < 0x20) {
      out += formatted("\\u%04x", unsigned{byte});
    } else {
      out += character;
    }
  }
  return out + "\"";
}

}  // namespace

FileInfo describe(const std::string& path, int64_t size_bytes, std::span<const uint8_t> start) {
  FileInfo info;
  info.path = path;
  info.size_bytes = size_bytes;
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
  const auto payload_bytes = static_cast<uint64_t>(size_bytes) - SOUNDFILE_HEADER_BYTES;
  info.codes = payload_bytes * codes_per_byte(header.file_type);
  if (header.divisor >= 1) {
    info.code_rate_hz = static_cast<double>(TIMER_CLOCK_HZ) / header.divisor;
    info.sampling_frequency_hz = sampling_frequency(header.divisor, header.file_type);
    info.play_seconds = soundfile_play_seconds(static_cast<uint64_t>(size_bytes), header);
    if (size_bytes <= MAX_FILE_BYTES) {
      const ReportedPlayTime time =
          reported_play_time(size_bytes, header.divisor, header.file_type);
      info.reported_play_time = formatted("%d mins, %d secs", time.minutes, time.seconds);
    }
  }
  info.builtin_start = builtin_scramble_start(header.file_type);
  info.used_start = info.builtin_start;
  if (is_four_bit_type(header.file_type)) {
    info.scramble = find_scramble_start(header.file_type, start.subspan(SOUNDFILE_HEADER_BYTES));
    info.used_start = chosen_scramble_start(header.file_type, *info.scramble);
  }
  add_warnings(info);
  return info;
}

std::string as_text(const FileInfo& info) {
  std::string text;
  auto line = [&](const char* name, const std::string& value) {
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
    std::string divisor = formatted("%u", unsigned{info.divisor});
    if (info.code_rate_hz) divisor += formatted(", %.1f codes a second", *info.code_rate_hz);
    line("Divisor", divisor);
    if (info.sampling_frequency_hz) {
      line("Sampling freq.", formatted("%u hz", *info.sampling_frequency_hz));
    }
    line("Codes", formatted("%llu", static_cast<unsigned long long>(info.codes)));
    if (info.play_seconds) {
      std::string time = formatted("%.2f s", *info.play_seconds);
      if (info.reported_play_time) time += " (the player shows " + *info.reported_play_time + ")";
      line("Play time", time);
    }
    if (info.scramble) {
      const ScrambleGuess& guess = *info.scramble;
      std::string start =
          formatted("%u found, confidence %.2f; korvus uses %u", unsigned{guess.start},
                    guess.confidence, unsigned{info.used_start});
      start += is_confident(guess) ? "" : ", the built-in value";
      line("Mask start", start);
    }
  }
  for (const std::string& warning : info.warnings) line("Warning", warning);
  return text;
}

std::string as_json(const FileInfo& info) {
  std::string json = "{\"path\": " + quoted(info.path) +
                     formatted(", \"size_bytes\": %lld", static_cast<long long>(info.size_bytes));
  if (info.has_header) {
    json += formatted(", \"type\": %u, ", unsigned{info.file_type}) +
            "\"type_name\": " + quoted(info.speaker_name) +
            ", \"type_name_sound_blaster\": " + quoted(info.blaster_name) +
            formatted(", \"divisor\": %u, \"codes\": %llu", unsigned{info.divisor},
                      static_cast<unsigned long long>(info.codes));
    if (info.code_rate_hz) json += formatted(", \"code_rate_hz\": %.3f", *info.code_rate_hz);
    if (info.sampling_frequency_hz) {
      json += formatted(", \"sampling_frequency_hz\": %u", *info.sampling_frequency_hz);
    }
    if (info.play_seconds) json += formatted(", \"play_seconds\": %.3f", *info.play_seconds);
    if (info.reported_play_time) {
      json += ", \"reported_play_time\": " + quoted(*info.reported_play_time);
    }
    if (info.scramble) {
      json += formatted(
          ", \"scramble_start\": {\"found\": %u, \"confidence\": %.3f, \"builtin\": %u, "
          "\"used\": %u}",
          unsigned{info.scramble->start}, info.scramble->confidence, unsigned{info.builtin_start},
          unsigned{info.used_start});
    }
  }
  json += ", \"warnings\": [";
  for (size_t index = 0; index < info.warnings.size(); ++index) {
    json += (index == 0 ? "" : ", ") + quoted(info.warnings[index]);
  }
  return json + "]}";
}

std::string error_as_json(const std::string& path, const std::string& error) {
  return "{\"path\": " + quoted(path) + ", \"error\": " + quoted(error) + "}";
}

}  // namespace korvus::info
