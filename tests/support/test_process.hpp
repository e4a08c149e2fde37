#pragma once
// A real child process for tests: started with an environment of the test's
// choosing, its output captured to files, waited for with a generous bound.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
};

class TestProcess {
 public:
  // Starts `program` with `args`; `env` entries are set on top of (or, with an
  // empty value and unset=true, removed from) the test's environment.
  TestProcess(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
              const std::filesystem::path& output_dir);
  ~TestProcess();  // kills the process if it still runs

  pid_t pid() const { return pid_; }
  void send(int sig) const;
  std::optional<ExitStatus> wait_for_exit(std::chrono::milliseconds bound);
  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_, err_;
  std::optional<ExitStatus> status_;
};

// Polls `condition` every 20 ms until it holds or `bound` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound);

std::string read_file(const std::filesystem::path& path);

// A fresh, empty temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::test
