// The cost of one tick: run_tick alone for each member, and the whole
// interrupt entry over hardware that only takes the writes. A 60-minute
// speaker file is about 107 million ticks.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/tick.h"
#include "system/system.h"

namespace korvus {
namespace {

constexpr size_t RING_BYTES = 65536;

// Ports that read 00h (a ready DSP) and keep only a running sum of writes.
class NullHardware : public Hardware {
 public:
  uint8_t in(Port) override { return 0; }
  void out(Port port, uint8_t value) override { written += port + value; }
  void disable_interrupts() override { enabled = false; }
  void enable_interrupts() override { enabled = true; }
  bool interrupts_enabled() const override { return enabled; }
  void restore_interrupts(bool value) override { enabled = value; }
  uint16_t bios_tick_count() const override { return bios; }
  void set_bios_tick_count(uint16_t count) override { bios = count; }
  bool push_sp_keeps_value() override { return true; }
  void wait_for_interrupt() override {}

  uint64_t written = 0;
  bool enabled = true;
  uint16_t bios = 0;
};

class NullDos : public DosServices {
 public:
  InterruptVector get_vector(uint8_t) override { return {}; }
  void set_vector(uint8_t, InterruptVector) override {}
  DosRead read(FileHandle, uint8_t*, uint16_t) override { return {.carry = true}; }
  uint8_t direct_console_input() override { return 0; }
};

struct Playing {
  explicit Playing(TickMember member) : ring(RING_BYTES) {
    std::mt19937 random(3);
    for (uint8_t& byte : ring) byte = static_cast<uint8_t>(random());
    EngineState& engine = system.engine;
    engine.tick_member = member;
    engine.play_gate = PLAY_GATE_OPEN;
    engine.volume = 9;
    engine.peak_level = 24;
    engine.tick_reload = engine.tick_countdown = 1638;
    system.stream.buffer = ring.data();
    system.stream.ring_end = system.stream.ring_size = RING_BYTES;
  }

  NullHardware hardware;
  NullDos dos;
  System system{hardware, dos};
  std::vector<uint8_t> ring;
};

void BM_RunTick(benchmark::State& state) {
  Playing playing(static_cast<TickMember>(state.range(0)));
  // Folding the fields keeps the effects out of memory, as the entry uses them.
  unsigned folded = 0;
  for (auto _ : state) {
    const TickEffects effects =
        run_tick(playing.system.engine, playing.system.stream, playing.ring.data());
    folded += effects.speaker_count.value_or(0) + effects.dac_value.value_or(0) + effects.stop +
              effects.bios_tick;
  }
  benchmark::DoNotOptimize(folded);
  state.SetItemsProcessed(state.iterations());
}

void BM_TickEntry(benchmark::State& state) {
  Playing playing(static_cast<TickMember>(state.range(0)));
  const InterruptVector entry =
      tick_handler_vector(playing.system, static_cast<TickMember>(state.range(0)));
  for (auto _ : state) entry.call();
  benchmark::DoNotOptimize(playing.hardware.written);
  state.SetItemsProcessed(state.iterations());
}

void members(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("member");
  for (int member = 0; member <= static_cast<int>(TickMember::blaster_delta); ++member) {
    benchmark->Arg(member);
  }
}

BENCHMARK(BM_RunTick)->Apply(members);
BENCHMARK(BM_TickEntry)->Apply(members);

}  // namespace
}  // namespace korvus
