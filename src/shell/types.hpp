#pragma once
// The shared types that cross between the shell and the web interface.

#include <cstdint>
#include <variant>

namespace qv::shell {

// Payload of "sqlite-migration-progress".
struct SqliteMigrationProgress {
  struct InProgress {
    std::uint8_t value;
  };
  struct Done {};
  std::variant<InProgress, Done> state;
};

// The empty payload of "loading-window-complete".
struct LoadingWindowComplete {};

}  // namespace qv::shell
