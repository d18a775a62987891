/*
 * Builds WAV headers and sends 16-bit samples after them through one buffer. The first write(), or
 * a flush() before it, puts the header in the buffer, so tags must be set by then. Samples are
 * appended until the buffer is full, and flush() then hands it to the descriptor. A stream ends
 * with flush() and keeps the length announced at its start; a file ends with finish_file(), which
 * writes the header again from the samples counted.
 */
#include "output/wav_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "files/written_stream.h"

namespace korvus::output {

namespace {

constexpr size_t BUFFER_BYTES = 1 << 16;
constexpr uint64_t BYTES_PER_SAMPLE = 2;
constexpr uint32_t UNKNOWN_SIZE = 0xFFFFFFFFu;
// The ds64 chunk: the RIFF's and the data's 64-bit sizes, the number of
// samples, and an empty table of other chunks' sizes.
constexpr uint32_t DS64_BYTES = 8 + 8 + 8 + 4;
constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
constexpr uint32_t SPEAKER_FRONT_CENTER = 4;
// The extensible format's subformat for PCM.
constexpr uint8_t PCM_SUBFORMAT[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void put_u16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(uint8_t(value));
  out.push_back(uint8_t(value >> 8));
}
// A 32-bit size: one past 4 GiB reads as unknown.
void put_u32(std::vector<uint8_t>& out, uint64_t value) {
  // Clamping keeps a large size from wrapping to a small, plausible one.
  const uint32_t word = value > UNKNOWN_SIZE ? UNKNOWN_SIZE : uint32_t(value);
  put_u16(out, word & 0xFFFF);
  put_u16(out, word >> 16);
}
void put_u64(std::vector<uint8_t>& out, uint64_t value) {
  // The low word goes first. Without the mask put_u32 would clamp it: 100000002h is written as 2,
  // then 1.
  put_u32(out, value & UNKNOWN_SIZE);
  put_u32(out, value >> 32);
}
void put_id(std::vector<uint8_t>& out, const char* id) {
  for (size_t i = 0; i < 4; ++i) out.push_back(uint8_t(id[i]));
}

// An INFO entry: its text with a NUL, padded to an even size.
void put_info(std::vector<uint8_t>& out, const char* id, const std::string& text) {
  // An empty tag adds nothing, which lets wav_header() leave out the whole list.
  if (text.empty()) return;
  put_id(out, id);
  // The size counts the NUL but not the padding byte: "ab" gives 3 and takes 4 bytes of text,
  // "abc" gives 4 and takes 4.
  put_u32(out, text.size() + 1);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
  if ((text.size() + 1) % 2 != 0) out.push_back(0);
}

void put_format(std::vector<uint8_t>& out, WavContainer container, uint32_t rate_hz) {
  const bool extensible = container == WavContainer::rf64;
  put_id(out, "fmt ");
  // The longer chunk is the 16 common bytes, 2 for the extension's size and the extension's 22.
  put_u32(out, extensible ? 40 : 16);
  put_u16(out, extensible ? FORMAT_EXTENSIBLE : FORMAT_PCM);
  put_u16(out, 1);  // mono
  put_u32(out, rate_hz);
  put_u32(out, uint64_t(rate_hz) * BYTES_PER_SAMPLE);
  put_u16(out, uint32_t(BYTES_PER_SAMPLE));
  put_u16(out, 16);
  if (!extensible) return;
  put_u16(out, 22);  // the extension's size
  put_u16(out, 16);  // valid bits
  put_u32(out, SPEAKER_FRONT_CENTER);
  out.insert(out.end(), std::begin(PCM_SUBFORMAT), std::end(PCM_SUBFORMAT));
}

}  // namespace

std::vector<uint8_t> wav_header(WavContainer container, uint32_t rate_hz, uint64_t samples,
                                const SoundTags& tags) {
  const bool rf64 = container == WavContainer::rf64;
  const uint64_t data_bytes = samples * BYTES_PER_SAMPLE;
  std::vector<uint8_t> header;
  put_id(header, rf64 ? "RF64" : "RIFF");
  put_u32(header, 0);  // the RIFF's size, filled in below
  put_id(header, "WAVE");
  size_t ds64_at = 0;
  if (rf64) {
    put_id(header, "ds64");
    put_u32(header, DS64_BYTES);
    // An offset, not a pointer, since the header still grows and may move. The chunk is filled in
    // at the end, when the header's length is known.
    ds64_at = header.size();
    header.resize(header.size() + DS64_BYTES);
  }
  put_format(header, container, rate_hz);
  std::vector<uint8_t> info;
  put_info(info, "INAM", tags.title);
  put_info(info, "ISFT", tags.software);
  put_info(info, "ICMT", tags.comment);
  if (!info.empty()) {
    put_id(header, "LIST");
    // The 4 is the INFO id, which the list's size covers.
    put_u32(header, 4 + info.size());
    put_id(header, "INFO");
    header.insert(header.end(), info.begin(), info.end());
  }
  put_id(header, "data");
  put_u32(header, rf64 ? UNKNOWN_SIZE : data_bytes);

  // The RIFF's size leaves out its own id and size field, 8 bytes. An untagged RIFF header has 44
  // bytes, so 1000 samples give 36 + 2000 = 2036.
  const uint64_t riff_bytes = header.size() - 8 + data_bytes;
  std::vector<uint8_t> size;
  put_u32(size, rf64 ? UNKNOWN_SIZE : riff_bytes);
  std::copy(size.begin(), size.end(), header.begin() + 4);
  if (rf64) {
    std::vector<uint8_t> ds64;
    put_u64(ds64, riff_bytes);
    put_u64(ds64, data_bytes);
    put_u64(ds64, samples);
    put_u32(ds64, 0);
    std::copy(ds64.begin(), ds64.end(), header.begin() + ptrdiff_t(ds64_at));
  }
  return header;
}

WavWriter::WavWriter(int fd, WavContainer container, uint32_t rate_hz, uint64_t header_samples)
    : fd_(fd), container_(container), rate_hz_(rate_hz), header_samples_(header_samples) {
  buffer_.reserve(BUFFER_BYTES);
}

int WavWriter::write(std::span<const int16_t> samples) {
  if (!header_written_) {
    const std::vector<uint8_t> header = wav_header(container_, rate_hz_, header_samples_, tags_);
    buffer_.assign(header.begin(), header.end());  // keeps the block's room
    header_written_ = true;
  }
  samples_ += samples.size();
  while (!samples.empty()) {
    // The min keeps the subtraction from wrapping when long tags make the header larger than a
    // block; the max below then still takes one sample, so the loop moves on. After a 44-byte
    // header there is room for (65536 - 44) / 2 = 32746 samples.
    const size_t room = (BUFFER_BYTES - std::min(buffer_.size(), BUFFER_BYTES)) / BYTES_PER_SAMPLE;
    const size_t taken = std::min(samples.size(), std::max<size_t>(room, 1));
    const size_t at = buffer_.size();
    buffer_.resize(at + taken * BYTES_PER_SAMPLE);
    uint8_t* out = buffer_.data() + at;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, samples.data(), taken * BYTES_PER_SAMPLE);
    } else {
      for (const int16_t sample : samples.first(taken)) {
        *out++ = uint8_t(uint16_t(sample));
        *out++ = uint8_t(uint16_t(sample) >> 8);
      }
    }
    samples = samples.subspan(taken);
    if (buffer_.size() >= BUFFER_BYTES) {
      if (const int error = flush(); error != 0) return error;
    }
  }
  return 0;
}

int WavWriter::flush() {
  // An empty write only puts the header in the buffer, so it cannot come back here, and a render
  // without samples still gets its header.
  if (!header_written_) write({});
  const int error = files::write_all(fd_, buffer_);
  // Cleared after a failure too: a block that failed is not sent again.
  buffer_.clear();
  return error;
}

int WavWriter::finish_file() {
  if (const int error = flush(); error != 0) return error;
  // With the same tags this header is as long as the first, so it covers that one exactly and
  // leaves the samples untouched.
  const std::vector<uint8_t> header = wav_header(container_, rate_hz_, samples_, tags_);
  return files::write_all(fd_, header, 0);
}

}  // namespace korvus::output
