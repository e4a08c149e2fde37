#include "platform/spawn_detached.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace qv::platform {

std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                                const DetachedOptions& options) {
  // An empty name would otherwise be searched for as "/dir/" on PATH.
  if (program.empty()) return std::unexpected(std::string(std::strerror(ENOENT)));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Only the three standard streams reach the program: whatever else this
  // process holds open without close-on-exec (libraries open files too)
  // would otherwise stay open for as long as the program runs.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());

  // A session of its own, so that a terminal signal meant for us (Ctrl+C in
  // the console that started the shell) does not also end what the user
  // opened.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));

  // Nobody waits for the program, but its exit status must still be
  // collected or it would linger as a zombie for the shell's lifetime.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace qv::platform
