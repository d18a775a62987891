// PulseAudio's client functions that the live sink's own stream uses,
// loaded from the library the first time live playback needs them.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>

namespace korvus::output {

// Each field takes its type from PulseAudio's own declaration. decltype does not evaluate its
// operand, so the signature follows the header while no reference to the symbol is left for the
// linker. A new function needs a field here and a line in find_all.
struct PulseLibrary {
  decltype(&pa_threaded_mainloop_new) threaded_mainloop_new = nullptr;
  decltype(&pa_threaded_mainloop_free) threaded_mainloop_free = nullptr;
  decltype(&pa_threaded_mainloop_start) threaded_mainloop_start = nullptr;
  // Waits for the loop's thread to end, so close() releases the lock first; holding it could leave
  // each waiting for the other.
  decltype(&pa_threaded_mainloop_stop) threaded_mainloop_stop = nullptr;
  decltype(&pa_threaded_mainloop_lock) threaded_mainloop_lock = nullptr;
  decltype(&pa_threaded_mainloop_unlock) threaded_mainloop_unlock = nullptr;
  // Gives up the lock while asleep, so that callbacks can run, and has it again on return. A wake
  // does not say what changed, so callers test their state in a loop.
  decltype(&pa_threaded_mainloop_wait) threaded_mainloop_wait = nullptr;
  decltype(&pa_threaded_mainloop_signal) threaded_mainloop_signal = nullptr;
  decltype(&pa_threaded_mainloop_get_api) threaded_mainloop_get_api = nullptr;
  decltype(&pa_context_new) context_new = nullptr;
  decltype(&pa_context_connect) context_connect = nullptr;
  decltype(&pa_context_disconnect) context_disconnect = nullptr;
  decltype(&pa_context_unref) context_unref = nullptr;
  decltype(&pa_context_get_state) context_get_state = nullptr;
  decltype(&pa_context_set_state_callback) context_set_state_callback = nullptr;
  decltype(&pa_context_get_sink_info_list) context_get_sink_info_list = nullptr;
  decltype(&pa_context_get_sink_info_by_name) context_get_sink_info_by_name = nullptr;
  decltype(&pa_operation_get_state) operation_get_state = nullptr;
  decltype(&pa_operation_unref) operation_unref = nullptr;
  decltype(&pa_stream_new) stream_new = nullptr;
  decltype(&pa_stream_set_state_callback) stream_set_state_callback = nullptr;
  decltype(&pa_stream_set_write_callback) stream_set_write_callback = nullptr;
  decltype(&pa_stream_connect_playback) stream_connect_playback = nullptr;
  decltype(&pa_stream_get_state) stream_get_state = nullptr;
  // Returns size_t(-1) on failure, which write_requested must catch before it counts down bytes.
  decltype(&pa_stream_writable_size) stream_writable_size = nullptr;
  decltype(&pa_stream_begin_write) stream_begin_write = nullptr;
  decltype(&pa_stream_cancel_write) stream_cancel_write = nullptr;
  decltype(&pa_stream_write) stream_write = nullptr;
  decltype(&pa_stream_cork) stream_cork = nullptr;
  decltype(&pa_stream_drain) stream_drain = nullptr;
  decltype(&pa_stream_flush) stream_flush = nullptr;
  // Gives microseconds, with the sign apart: unheard_samples makes 50000 at 48000 Hz into 2400
  // samples, and a negative latency into 0.
  decltype(&pa_stream_get_latency) stream_get_latency = nullptr;
  // close() clears the callbacks before this, or the stream's end would reach on_stream_state and
  // count as a lost output.
  decltype(&pa_stream_disconnect) stream_disconnect = nullptr;
  decltype(&pa_stream_unref) stream_unref = nullptr;
};

// The functions, loaded once and kept for the life of the process; nullptr,
// with the reason in `error`, when the library cannot be loaded.
const PulseLibrary* load_pulse_library(std::string& error);

}  // namespace korvus::output
