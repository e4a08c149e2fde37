#pragma once
// The managed state that the start-up task adds and two commands read: the
// shared future of the server's connection data and the receiver of the
// start-up phase. Until the start-up task has added them, the commands that
// need them are refused as not managed.

#include "async/shared_future.hpp"
#include "async/watch.hpp"
#include "shell/types.hpp"

namespace qv::shell {

// The shared future of the server's connection data.
struct SidecarDataState {
  async::SharedFuture<ServerReadyData> sidecar_data;
};

// The receiving end of the start-up phase channel. Nothing ever marks a value
// seen on it, so a copy always starts as if it had seen only the first value.
struct InitState {
  async::WatchReceiver<InitStep> receiver;
};

}  // namespace qv::shell
