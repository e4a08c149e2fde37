#pragma once
// Renders the web interface's bindings module (web/src/lib/bindings.ts) from
// the shell's descriptions of its commands, events and named types.

#include <string>

namespace qv::bindgen {

// The whole module text, byte for byte as it is committed.
std::string render_bindings();

}  // namespace qv::bindgen
