// The port log: one line per port access of the system's own code and per
// delivered interrupt, in order:
//
//   <clock> out <PPPP> <VV>
//   <clock> in <PPPP> <VV>
//   <clock> irq <N>
//
// <clock> is decimal whole timer clocks. For an access it is the virtual
// time at which the access starts, before its bus cycle; for an interrupt
// it is the time at which the interrupt is delivered, before its handler
// runs. Ports and bytes are upper-case hex, the line decimal.
//
// Lines go straight into the FILE's own buffer; its owner gives it a large
// one (setvbuf) so that a line costs a copy, not a system call.
#pragma once

#include <cstdint>
#include <cstdio>

#include "timeline/virtual_time.h"

namespace korvus::pc {

class PortLog {
 public:
  // nullptr stops logging. The file stays the caller's.
  void set_file(std::FILE* file) { file_ = file; }
  bool enabled() const { return file_ != nullptr; }

  void out(timeline::VirtualTime at, Port port, uint8_t value) { access(at, " out ", port, value); }
  void in(timeline::VirtualTime at, Port port, uint8_t value) { access(at, " in ", port, value); }
  void irq(timeline::VirtualTime at, int line);

 private:
  void access(timeline::VirtualTime at, const char* kind, Port port, uint8_t value);

  std::FILE* file_ = nullptr;
};

}  // namespace korvus::pc
