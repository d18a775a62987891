/*
 * Starts a program with fork and exec and follows it until it is reaped. The constructor readies
 * arguments, environment and descriptors before the fork, so the child only has to wire them up
 * and exec. After that status_ carries the state: -1 until wait() has collected the exit, then the
 * wait status. signal() and the destructor look at it first, since a reaped pid may belong to
 * another process.
 */
#include "tests/live_server/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <thread>

extern char** environ;

namespace korvus::testing {

using namespace std::chrono_literals;

namespace {

std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // The '=' is part of the comparison, so an extra HOMEPAGE=x does not displace the inherited
    // HOME.
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&name](const std::string& e) {
      return e.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (!replaced) merged.push_back(text);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

// The pointers lead into the strings, which must stay alive and unchanged until the exec; the null
// ends the array, as execvpe needs.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& text : strings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             int stdout_fd, bool on_pty, const std::string& stderr_path) {
  std::vector<std::string> arguments = argv;
  std::vector<std::string> variables = merged_environment(environment);
  std::vector<char*> argument_pointers = pointers(arguments);
  std::vector<char*> variable_pointers = pointers(variables);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int err_fd = stderr_path.empty() ? -1
                                         : ::open(stderr_path.c_str(),
                                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t parent = ::getpid();
  started_ = std::chrono::steady_clock::now();
  int slave = -1;
  if (on_pty && ::openpty(&master_, &slave, nullptr, nullptr, nullptr) == 0) {
    // Read here, before the child can change it.
    ::tcgetattr(master_, &mode_before_);
    // Neither end is inherited by a later child: this one takes the
    // terminal through login_tty.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    if (on_pty && (slave < 0 || ::login_tty(slave) != 0)) ::_exit(126);
    // Ends with the thread that started it, should that end first (after a
    // crash, or when ctest kills a test that ran too long).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent ended before the prctl call, no signal would ever come; a changed parent pid
    // shows that.
    if (::getppid() != parent) ::_exit(127);
    // As from an interactive shell, however this program was started: a
    // shell's background job, for one, ignores SIGINT, and its children would.
    for (const int number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::signal(number, SIG_DFL);
    // The signal mask survives fork and exec, so a blocked signal would stay blocked in the
    // program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // On a terminal login_tty has set 0, 1 and 2 already; stdout is redirected all the same,
    // stderr only to a named file.
    if (!on_pty) ::dup2(null_fd, 0);
    ::dup2(stdout_fd >= 0 ? stdout_fd : null_fd, 1);
    if (err_fd >= 0)
      ::dup2(err_fd, 2);
    else if (!on_pty)
      ::dup2(null_fd, 2);
    ::execvpe(argument_pointers[0], argument_pointers.data(), variable_pointers.data());
    ::_exit(127);
  }
  ::close(null_fd);
  if (err_fd >= 0) ::close(err_fd);
  if (slave >= 0) ::close(slave);
}

Child::~Child() {
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

// Swaps with the default values, so the source is left with pid -1 and its destructor does
// nothing.
Child::Child(Child&& other) noexcept { *this = std::move(other); }

// A child held before passes to other and lives until other is destroyed.
Child& Child::operator=(Child&& other) noexcept {
  std::swap(pid_, other.pid_);
  std::swap(master_, other.master_);
  std::swap(mode_before_, other.mode_before_);
  std::swap(status_, other.status_);
  std::swap(started_, other.started_);
  return *this;
}

int Child::wait(std::chrono::milliseconds limit) {
  // A collected status is kept, and a pid of -1 must not reach waitpid, which would then take any
  // child.
  if (status_ >= 0 || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  do {
    if (master_ >= 0) {
      // Drained because a child that fills the terminal's buffer blocks in its write and would not
      // get to its exit.
      pollfd readable{master_, POLLIN, 0};
      if (::poll(&readable, 1, 5) > 0 && ::read(master_, buffer, sizeof buffer) <= 0) {
        // The terminal's other end closed; the status still comes.
      }
    } else {
      std::this_thread::sleep_for(5ms);
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  } while (status_ < 0 && std::chrono::steady_clock::now() < deadline);
  return status_;
}

void Child::signal(int number) const {
  // With a pid of -1, kill would signal every process it may reach.
  if (pid_ > 0 && status_ < 0) ::kill(pid_, number);
}

void Child::terminate(std::chrono::milliseconds limit) {
  signal(SIGTERM);
  if (wait(limit) < 0) signal(SIGKILL);
  wait(limit);
}

bool exited_with(int status, int code) {
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

}  // namespace korvus::testing
