#include "platform/win32/win32_support.hpp"

#include "platform/spawn_detached.hpp"

namespace qv::platform {

// The process and thread handles close at once: nobody waits for the
// program, and Windows keeps no zombie to collect.
std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                                const DetachedOptions& options) {
  auto started = win32::start_process({.program = program,
                                       .args = args,
                                       .working_dir = options.working_dir,
                                       .creation_flags = 0,
                                       .std_in = win32::StdIn::Null,
                                       .std_out = win32::StdOut::Inherit});
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace qv::platform
