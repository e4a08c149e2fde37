#pragma once
// The managed state that the start-up task adds and two commands read: the
// shared future of the server's connection data and the receiver of the
// start-up phase. The start-up task fills in their contents; until it has
// added them, the commands that need them are refused as not managed.

namespace qv::shell {

// The shared future of the server's connection data (ServerReadyData).
struct SidecarDataState {};

// The receiving end of the start-up phase channel (InitStep bytes).
struct InitState {};

}  // namespace qv::shell
