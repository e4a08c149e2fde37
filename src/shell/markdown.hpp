#pragma once
// Markdown to HTML for display in the web view: CommonMark with the GitHub
// extensions for strikethrough, tables, bare-address autolinks and task list
// items. Raw HTML is passed through unchanged, and every link becomes an
// anchor that opens outside the page.

#include <expected>
#include <string>
#include <string_view>

namespace qv::shell {

// The body of the command: a pure function of its text. Any text is a valid
// document; it fails only when the Markdown library cannot be opened.
std::expected<std::string, std::string> render_markdown_html(std::string_view markdown);

// The command `parse_markdown_command`.
std::expected<std::string, std::string> parse_markdown_command(std::string markdown);

}  // namespace qv::shell
