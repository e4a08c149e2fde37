/*
 * Forks a child, points its output at two files and executes a program in it, then polls for its
 * end. The pid and the stored exit status tie the methods together: while no status is stored, the
 * child still has to be reaped, and the destructor does that by force. Output is read back from
 * the files, so it can be examined while the child runs and after it ends.
 */
#include "support/test_process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace qv::test {

TestProcess::TestProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                         const std::filesystem::path& output_dir)
    : out_(output_dir / "stdout.txt"), err_(output_dir / "stderr.txt") {
  pid_ = ::fork();
  if (pid_ == 0) {
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Runs in the child only, so the test's own environment stays as it was. It comes before
    // execvp, which therefore looks up a bare program name in the changed PATH.
    for (const auto& [name, value] : env) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
  }
}

TestProcess::~TestProcess() {
  // A stored status means the child was already reaped and its pid may belong to another process.
  // The check for a positive pid keeps the -1 of a failed fork out of kill, where it would address
  // every process it may signal.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void TestProcess::send(int sig) const { ::kill(pid_, sig); }

std::optional<ExitStatus> TestProcess::wait_for_exit(std::chrono::milliseconds bound) {
  // A child can be reaped only once, so later calls must answer from the stored status.
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      ExitStatus s;
      // Just one of the two is filled: exit(3) gives code 3 and no signal, death by SIGKILL gives
      // signal 9 and no code.
      if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
      status_ = s;
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::string TestProcess::stdout_text() const { return read_file(out_); }
std::string TestProcess::stderr_text() const { return read_file(err_); }

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Tested before the deadline, so even a zero bound checks the condition once.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, hence the mutable string.
  std::string templ = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
  path_ = ::mkdtemp(templ.data());
}

TempDir::~TempDir() {
  // With an error code, remove_all reports failures there instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace qv::test
