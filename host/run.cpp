#include "host/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/system.h"
#include "frontend/frontend.h"
#include "host/runtime.h"
#include "pc/virtual_pc.h"

namespace korvus::host {

namespace {

// A large buffer keeps the port log from costing a system call per line.
constexpr size_t PORT_LOG_BUFFER_BYTES = 1 << 20;

class PortLogFile {
 public:
  explicit PortLogFile(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IOFBF, PORT_LOG_BUFFER_BYTES);
  }
  ~PortLogFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  PortLogFile(const PortLogFile&) = delete;
  PortLogFile& operator=(const PortLogFile&) = delete;
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_;
};

pc::PcConfig pc_config(const HostOptions& options) {
  pc::PcConfig config;
  config.card =
      options.card == CardOption::none ? pc::Card::none : pc::Card::sound_blaster;
  return config;
}

}  // namespace

int run_korvus(const HostOptions& options) {
  pc::VirtualPc pc(pc_config(options));
  std::unique_ptr<PortLogFile> port_log;
  if (options.port_log_path) {
    port_log = std::make_unique<PortLogFile>(*options.port_log_path);
    if (port_log->get() == nullptr) {
      std::fprintf(stderr, "korvus: cannot write the port log '%s': %s\n",
                   options.port_log_path->c_str(), std::strerror(errno));
      return 1;
    }
    pc.set_port_log(port_log->get());
  }

  LinuxRuntime runtime(pc.files(), stdout);
  System system(pc, pc);
  RunObserver observer;
  const int status = run_player(system, runtime, options.player_arguments, observer);
  pc.flush();
  return status;
}

}  // namespace korvus::host
