/*
 * Binds PulseAudio's client functions at run time, so that callers reach them through the pointers
 * of a PulseLibrary and not through symbols the linker must resolve. load_pulse_library gives
 * load_functions_once the library's soname, a readable name and find_all, which pairs symbols with
 * fields. open_stream_for asks for the table before it makes a PulseOutput, and on nullptr ends
 * there with the error set.
 */
#include "output/pulse_library.h"

#include "output/shared_library.h"

namespace korvus::output {

namespace {

// The client library's soname, which the Debian package installs.
constexpr const char* PULSE_LIBRARY = "libpulse.so.0";

// The compiler checks neither the spelling of a symbol nor that it belongs to the field beside it,
// so a crossed pair would be called with the wrong signature. PulseOutput calls through the fields
// without testing them: one without a line here stays nullptr.
void find_all(SharedLibrary& library, PulseLibrary& f) {
  library.find("pa_threaded_mainloop_new", f.threaded_mainloop_new);
  library.find("pa_threaded_mainloop_free", f.threaded_mainloop_free);
  library.find("pa_threaded_mainloop_start", f.threaded_mainloop_start);
  library.find("pa_threaded_mainloop_stop", f.threaded_mainloop_stop);
  library.find("pa_threaded_mainloop_lock", f.threaded_mainloop_lock);
  library.find("pa_threaded_mainloop_unlock", f.threaded_mainloop_unlock);
  library.find("pa_threaded_mainloop_wait", f.threaded_mainloop_wait);
  library.find("pa_threaded_mainloop_signal", f.threaded_mainloop_signal);
  library.find("pa_threaded_mainloop_get_api", f.threaded_mainloop_get_api);
  library.find("pa_context_new", f.context_new);
  library.find("pa_context_connect", f.context_connect);
  library.find("pa_context_disconnect", f.context_disconnect);
  library.find("pa_context_unref", f.context_unref);
  library.find("pa_context_get_state", f.context_get_state);
  library.find("pa_context_set_state_callback", f.context_set_state_callback);
  library.find("pa_context_get_sink_info_list", f.context_get_sink_info_list);
  library.find("pa_context_get_sink_info_by_name", f.context_get_sink_info_by_name);
  library.find("pa_operation_get_state", f.operation_get_state);
  library.find("pa_operation_unref", f.operation_unref);
  library.find("pa_stream_new", f.stream_new);
  library.find("pa_stream_set_state_callback", f.stream_set_state_callback);
  library.find("pa_stream_set_write_callback", f.stream_set_write_callback);
  library.find("pa_stream_connect_playback", f.stream_connect_playback);
  library.find("pa_stream_get_state", f.stream_get_state);
  library.find("pa_stream_writable_size", f.stream_writable_size);
  library.find("pa_stream_begin_write", f.stream_begin_write);
  library.find("pa_stream_cancel_write", f.stream_cancel_write);
  library.find("pa_stream_write", f.stream_write);
  library.find("pa_stream_cork", f.stream_cork);
  library.find("pa_stream_drain", f.stream_drain);
  library.find("pa_stream_flush", f.stream_flush);
  library.find("pa_stream_get_latency", f.stream_get_latency);
  library.find("pa_stream_disconnect", f.stream_disconnect);
  library.find("pa_stream_unref", f.stream_unref);
}

}  // namespace

// The table has to outlive its users: PulseOutput keeps a reference to it, and the detached thread
// of an open may still call through it after the wait for the server has timed out.
const PulseLibrary* load_pulse_library(std::string& error) {
  return load_functions_once<PulseLibrary>(PULSE_LIBRARY, "PulseAudio's client library", find_all,
                                           error);
}

}  // namespace korvus::output
