/*
 * Tells whether the process can still get `count` more descriptors by holding that many at once,
 * then closing them all.
 */
#include "platform/descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace qv::platform {

bool descriptors_free(int count) {
  std::vector<int> taken;
  bool enough = true;
  for (int i = 0; i < count; ++i) {
    // Later rounds duplicate the first descriptor.
    const int fd = taken.empty() ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : ::fcntl(taken.front(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      enough = false;
      break;
    }
    taken.push_back(fd);
  }
  for (int fd : taken) ::close(fd);
  return enough;
}

}  // namespace qv::platform
