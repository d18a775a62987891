// The cost of the virtual PC's hot path. The figure that counts is
// BM_SpeakerTick: one timer interrupt delivered to a handler that writes a
// speaker pulse as the speaker tick handlers do (two writes to 42h and the
// end of interrupt); BM_CardTick is the same for the card's DAC. At 1000
// times real time the whole speaker path has about 33 ns a tick, of which
// this part should take under 25 ns. The others split it up.
#include <benchmark/benchmark.h>

#include <span>

#include "pc/virtual_pc.h"

namespace korvus::pc {
namespace {

// Takes the timelines as a sink that keeps up would, without work.
struct CountingSink final : timeline::DeviceSink {
  void deliver(std::span<const timeline::LevelChange> speaker,
               std::span<const timeline::LevelChange> dac,
               timeline::VirtualTime known_until) override {
    changes += speaker.size() + dac.size();
    known = known_until;
  }
  size_t changes = 0;
  timeline::VirtualTime known = 0;
};

struct PulseHandler {
  Hardware& hardware;  // through the interface, as the system calls it
  uint8_t width = 0;

  static void on_tick(void* context) {
    auto& self = *static_cast<PulseHandler*>(context);
    self.hardware.out(0x42, self.width);
    self.hardware.out(0x42, 0x00);
    self.hardware.out(0x20, 0x20);
    self.width = static_cast<uint8_t>((self.width + 1) & 0x1F);
  }
};

// What the card tick handlers do: the direct-output command, one status read
// of the DSP's write port, the value, and the end of interrupt.
struct DacHandler {
  Hardware& hardware;
  uint8_t value = 0;

  static void on_tick(void* context) {
    auto& self = *static_cast<DacHandler*>(context);
    self.hardware.out(0x22C, 0x10);
    if ((self.hardware.in(0x22C) & 0x80) == 0) self.hardware.out(0x22C, self.value);
    self.hardware.out(0x20, 0x20);
    self.value = static_cast<uint8_t>((self.value + 8) & 0x7F);
  }
};

struct EndOfInterruptHandler {
  Hardware& hardware;
  static void on_tick(void* context) {
    static_cast<EndOfInterruptHandler*>(context)->hardware.out(0x20, 0x20);
  }
};

// Counter 0 at 40 clocks: 29829 ticks a second, the speaker's rate for a
// divisor of 80.
void start_fast_timer(Hardware& hardware) {
  hardware.out(0x21, 0xFC);
  hardware.out(0x43, 0x16);
  hardware.out(0x40, 40);
}

void BM_SpeakerTick(benchmark::State& state) {
  VirtualPc pc;
  CountingSink sink;
  pc.set_device_sink(&sink);
  PulseHandler handler{pc, 0};
  pc.set_vector(TIMER_VECTOR, {&PulseHandler::on_tick, &handler});
  Hardware& hardware = pc;
  start_fast_timer(hardware);
  hardware.out(0x43, 0xB0);
  hardware.out(0x61, 0x4B);
  for (auto _ : state) hardware.wait_for_interrupt();
  benchmark::DoNotOptimize(sink.changes);
  state.counters["virtual_s"] =
      static_cast<double>(pc.now()) / static_cast<double>(timeline::UNITS_PER_SECOND);
}
BENCHMARK(BM_SpeakerTick);

// The card's tick at its rate for a divisor of 80: 14914 ticks a second.
void BM_CardTick(benchmark::State& state) {
  VirtualPc pc;
  CountingSink sink;
  pc.set_device_sink(&sink);
  DacHandler handler{pc, 0};
  pc.set_vector(TIMER_VECTOR, {&DacHandler::on_tick, &handler});
  Hardware& hardware = pc;
  hardware.out(0x21, 0xFC);
  hardware.out(0x43, 0x16);
  hardware.out(0x40, 80);
  hardware.out(0x43, 0xB0);  // counter 2 as the player leaves it
  hardware.out(0x22C, 0xD1);
  for (auto _ : state) hardware.wait_for_interrupt();
  benchmark::DoNotOptimize(sink.changes);
}
BENCHMARK(BM_CardTick);

// The interrupt alone: the wait, the delivery and the end of interrupt.
void BM_TimerTick(benchmark::State& state) {
  VirtualPc pc;
  EndOfInterruptHandler handler{pc};
  pc.set_vector(TIMER_VECTOR, {&EndOfInterruptHandler::on_tick, &handler});
  Hardware& hardware = pc;
  start_fast_timer(hardware);
  for (auto _ : state) hardware.wait_for_interrupt();
}
BENCHMARK(BM_TimerTick);

// The pulse alone, written from outside any interrupt.
void BM_PulseWrites(benchmark::State& state) {
  VirtualPc pc;
  Hardware& hardware = pc;
  hardware.out(0x43, 0xB0);
  hardware.out(0x61, 0x4B);
  int pulses = 0;
  for (auto _ : state) {
    hardware.out(0x42, 20);
    hardware.out(0x42, 0);
    if (++pulses % 64 == 0) pc.flush();
  }
}
BENCHMARK(BM_PulseWrites);

}  // namespace
}  // namespace korvus::pc
