/*
 * Turns the text of a content security policy into an ordered list of directives and back, and
 * adds sources to a directive in place.
 */
#include "framework/csp.hpp"

#include <algorithm>

namespace qv::framework {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // After trailing blanks nothing is left between start and i, and no empty word is added.
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

}  // namespace

CspPolicy parse_csp(std::string_view text) {
  CspPolicy policy;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Without a further ";" find gives npos, which min cuts to the text's length; start then moves
    // past the end and the loop stops.
    const std::size_t end = std::min(text.find(';', start), text.size());
    auto words = split_words(text.substr(start, end - start));
    if (!words.empty()) {
      CspDirective directive{std::move(words.front()), {}};
      directive.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
      policy.push_back(std::move(directive));
    }
    start = end + 1;
  }
  return policy;
}

std::string format_csp(const CspPolicy& policy) {
  std::string text;
  for (const auto& directive : policy) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const auto& source : directive.sources) {
      text += ' ';
      text += source;
    }
  }
  return text;
}

void extend_directive(CspPolicy& policy, std::string_view name, const std::vector<std::string>& sources) {
  if (sources.empty()) return;
  // Names are compared exactly, and only the first directive of that name is extended.
  auto it = std::ranges::find(policy, name, &CspDirective::name);
  if (it == policy.end()) it = policy.insert(policy.end(), CspDirective{std::string(name), {}});
  // An absent "script-src" given 'nonce-x' becomes "script-src 'self' 'nonce-x'". New sources are
  // not checked for duplicates.
  if (std::ranges::find(it->sources, "'self'") == it->sources.end()) it->sources.insert(it->sources.begin(), "'self'");
  it->sources.insert(it->sources.end(), sources.begin(), sources.end());
}

}  // namespace qv::framework
