/*
 * Records what a sound server's sink plays and measures how well that recording agrees with the
 * signal that was rendered. start() launches the recorder as a child process writing raw 16-bit
 * samples into a pipe, and a reader thread appends them to a buffer along with each block's
 * arrival time. The queries share that buffer with the thread under one mutex, and stop() ends
 * child, thread and pipe in that order. The free functions work on finished sample vectors: one
 * reads a WAV file, another aligns a recording with its render and scores it.
 */
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tests/live_server/sound_server.h"

namespace korvus::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

MonitorRecording::~MonitorRecording() { stop(); }

void MonitorRecording::start(const SoundServer& server, std::chrono::milliseconds latency) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // The parent closes its copy of the write end right after this, since read() reports end of file
  // only once no write end is open; otherwise the join in stop() would hang.
  recorder_ = Child(server.recorder_command(latency), server.client_environment(), fds[1]);
  ::close(fds[1]);
  read_fd_ = fds[0];
  reader_ = std::thread([this] { read_loop(read_fd_); });
  // The sink runs while it is recorded, so the recording has begun once
  // the first samples come.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (samples().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
}

void MonitorRecording::read_loop(int fd) {
  std::vector<char> buffer(4096);
  std::string carry;
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    carry.append(buffer.data(), size_t(count));
    // A read may end in the middle of a sample: of 4095 bytes, 2047 samples are stored and the odd
    // byte waits in `carry` for the next read.
    const size_t whole = carry.size() / 2;
    std::lock_guard lock(mutex_);
    const size_t before = samples_.size();
    samples_.resize(before + whole);
    std::memcpy(samples_.data() + before, carry.data(), whole * 2);
    carry.erase(0, whole * 2);
    // Each entry holds the total count after its block, one past the block's last index, so the
    // list is in ascending order for the search in arrival_of().
    arrivals_.emplace_back(samples_.size(), now);
  }
}

// The reader is joined before its descriptor is closed, as it may still be draining the pipe. A
// later call, such as the destructor's, skips both steps.
std::vector<int16_t> MonitorRecording::stop() {
  recorder_.signal(SIGINT);
  recorder_.wait(2000ms);
  if (reader_.joinable()) reader_.join();
  if (read_fd_ >= 0) ::close(read_fd_);
  read_fd_ = -1;
  return samples();
}

std::vector<int16_t> MonitorRecording::samples() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

SteadyTime MonitorRecording::arrival_of(size_t index) const {
  std::lock_guard lock(mutex_);
  // With blocks ending at 100 and 150, index 99 gives the first block's time and index 100 the
  // second's. An index not yet received gives the current time.
  const auto block =
      std::upper_bound(arrivals_.begin(), arrivals_.end(), index,
                       [](size_t wanted, const std::pair<size_t, SteadyTime>& arrival) {
                         return wanted < arrival.first;
                       });
  return block == arrivals_.end() ? std::chrono::steady_clock::now() : block->second;
}

size_t MonitorRecording::size() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

bool MonitorRecording::last_sound(int16_t level, SteadyTime& arrived) const {
  const std::vector<int16_t> all = samples();
  for (size_t i = all.size(); i-- > 0;) {
    // Widened to int because the magnitude of -32768 does not fit in 16 bits.
    if (std::abs(int(all[i])) >= level) {
      arrived = arrival_of(i);
      return true;
    }
  }
  return false;
}

bool MonitorRecording::wait_for_sound(int16_t level, std::chrono::milliseconds limit,
                                      SteadyTime& arrived, size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  size_t checked = from;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      // Held for the scan only, so that read_loop() can append between polls.
      std::lock_guard lock(mutex_);
      for (; checked < samples_.size(); ++checked) {
        if (std::abs(int(samples_[checked])) >= level) break;
      }
    }
    if (checked < size()) {
      arrived = arrival_of(checked);
      return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

namespace {

// Pearson correlation from sums gathered in one pass; a constant difference in volume does not
// lower it. Silence has no variance to divide by, so two silent blocks count as equal (1) and
// silence against sound as unrelated (0).
double correlation(const int16_t* a, const int16_t* b, size_t count) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (size_t i = 0; i < count; ++i) {
    const double x = a[i], y = b[i];
    sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
  }
  const double n = double(count);
  const double cov = sab - sa * sb / n;
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  if (va <= 0 || vb <= 0) return va == vb ? 1.0 : 0.0;
  return cov / std::sqrt(va * vb);
}

size_t first_loud(const std::vector<int16_t>& samples, int16_t level) {
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(int(samples[i])) >= level) return i;
  }
  return samples.size();
}

}  // namespace

Match match_recording(const std::vector<int16_t>& recording, const std::vector<int16_t>& render,
                      uint32_t rate_hz) {
  Match match;
  constexpr int16_t LOUD = 256;
  const size_t render_start = first_loud(render, LOUD);
  const size_t recording_start = first_loud(recording, LOUD);
  if (render_start == render.size() || recording_start == recording.size()) return match;
  // The first loud samples line up to within the server's start-up (it may
  // drop the first few ms of a new stream, and the recording may begin with
  // what the sink still held of an earlier run); a 50 ms probe of steady
  // sound a little later, matched within 100 ms of there, sets the offset.
  const size_t probe = rate_hz / 20;
  const size_t probe_at = std::min(render_start + rate_hz / 4, render.size() - probe);
  const ptrdiff_t guess = ptrdiff_t(recording_start) - ptrdiff_t(render_start);
  const ptrdiff_t reach = ptrdiff_t(rate_hz / 10);
  // Below any correlation, so the first offset that can be tested is always taken.
  double best = -2;
  for (ptrdiff_t offset = guess - reach; offset <= guess + reach; ++offset) {
    const ptrdiff_t at = offset + ptrdiff_t(probe_at);
    if (at < 0 || size_t(at) + probe > recording.size()) continue;
    const double r = correlation(recording.data() + at, render.data() + probe_at, probe);
    if (r > best) best = r, match.offset = offset;
  }
  if (match.offset < 0 || size_t(match.offset) >= recording.size()) return match;
  // The recording may stop in the render's silent tail, never in its sound.
  const int16_t* const aligned = recording.data() + match.offset;
  const size_t heard = std::min(render.size(), recording.size() - size_t(match.offset));
  if (first_loud(std::vector<int16_t>(render.begin() + ptrdiff_t(heard), render.end()), LOUD) !=
      render.size() - heard) {
    return match;
  }
  // From 250 ms on, as the windows below: a server may drop the first few
  // ms of a new stream.
  const size_t window = rate_hz / 4;
  // Leaves at least one full window to compare after the skipped one.
  if (heard <= 2 * window) return match;
  match.r = correlation(aligned + window, render.data() + window, heard - window);
  match.worst_window_r = 1.0;
  for (size_t from = window; from + window <= heard; from += window) {
    const auto loud = [](int16_t s) { return std::abs(int(s)) >= LOUD; };
    const size_t loud_render = size_t(std::count_if(
        render.begin() + ptrdiff_t(from), render.begin() + ptrdiff_t(from + window), loud));
    // Windows that are nearly silent in the render are not scored: at 48 kHz, those with fewer
    // than 1200 loud samples of 12000.
    if (loud_render < window / 10) continue;
    const size_t loud_recording =
        size_t(std::count_if(aligned + from, aligned + from + window, loud));
    if (loud_recording < loud_render / 2) ++match.dropouts;
    match.worst_window_r =
        std::min(match.worst_window_r, correlation(aligned + from, render.data() + from, window));
  }
  return match;
}

// Gives an empty vector if the file cannot be opened. The buffer is sized in frames while
// sf_read_short() counts single samples, so the file must be mono.
std::vector<int16_t> read_wav(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<int16_t> samples(size_t(info.frames));
  sf_read_short(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

}  // namespace korvus::testing
