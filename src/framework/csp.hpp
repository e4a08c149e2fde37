#pragma once
// Content security policies as directives with their sources, and the
// markers by which a page asks for a fresh nonce on each load.

#include <string>
#include <string_view>
#include <vector>

namespace qv::framework {

// A page writes these where a nonce belongs (for example
// <script nonce="__QUORVEL_SCRIPT_NONCE__">); each occurrence is replaced by a
// fresh nonce that the served policy allows.
inline constexpr std::string_view kScriptNonceMarker = "__QUORVEL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNonceMarker = "__QUORVEL_STYLE_NONCE__";

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};
using CspPolicy = std::vector<CspDirective>;

// Splits a policy at ";" into directives, each a name and its sources;
// empty directives are skipped.
CspPolicy parse_csp(std::string_view text);
// Writes directives as "name src src; name src".
std::string format_csp(const CspPolicy& policy);
// Appends `sources` to the directive `name` (created when absent), after
// adding "'self'" when the directive lacks it. Nothing changes when `sources`
// is empty.
void extend_directive(CspPolicy& policy, std::string_view name, const std::vector<std::string>& sources);

}  // namespace qv::framework
