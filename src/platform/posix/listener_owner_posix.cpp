// Linux: the kernel's socket tables (/proc/net/tcp and tcp6) name each
// listening socket's owner uid and inode; the unit's processes are found in
// /proc (its PID namespace, its process group, or its descendants) and the
// inode among their descriptors ("socket:[inode]").

#include "platform/listener_owner.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace qv::platform {
namespace {

constexpr std::string_view kListenState = "0A";

struct Listener {
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;
  bool exact = false;  // bound to 127.0.0.1 itself, not to every address
};

template <typename T>
bool parse_hex(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

template <typename T>
bool parse_dec(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
  return ec == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    const auto start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const auto end = std::min(line.find(' ', start), line.size());
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  return fields;
}

// The address words as the kernel prints them: each 32-bit word of the
// address in network order, printed as the number it is in memory.
std::array<std::uint32_t, 4> words_of(const in6_addr& address) {
  std::array<std::uint32_t, 4> words{};
  std::memcpy(words.data(), &address, sizeof address);
  return words;
}

// Adds the listeners of one table that a connection to 127.0.0.1:`port`
// could reach. False when the table cannot be read.
bool read_table(const char* path, bool v6, std::uint16_t port, std::vector<Listener>& found) {
  std::ifstream in(path);
  if (!in) return errno == ENOENT;  // no IPv6 at all is no failure
  in_addr loopback4{};
  ::inet_pton(AF_INET, "127.0.0.1", &loopback4);
  in6_addr mapped{}, any6{};
  ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped);
  const auto mapped_words = words_of(mapped);
  const auto any_words = words_of(any6);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    const auto fields = fields_of(line);
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    if (fields.size() < 10 || fields[3] != kListenState) continue;
    const auto local = fields[1];
    const auto colon = local.find(':');
    std::uint16_t local_port = 0;
    if (colon == std::string_view::npos || !parse_hex(local.substr(colon + 1), local_port) || local_port != port)
      continue;
    const auto address = local.substr(0, colon);
    Listener listener;
    if (!parse_dec(fields[7], listener.uid) || !parse_dec(fields[9], listener.inode)) continue;
    if (!v6) {
      std::uint32_t word = 0;
      if (address.size() != 8 || !parse_hex(address, word)) continue;
      if (word != loopback4.s_addr && word != 0) continue;
      listener.exact = word != 0;
    } else {
      std::array<std::uint32_t, 4> words{};
      if (address.size() != 32) continue;
      bool ok = true;
      for (std::size_t i = 0; i < 4; ++i) ok = ok && parse_hex(address.substr(i * 8, 8), words[i]);
      if (!ok || (words != mapped_words && words != any_words)) continue;
      listener.exact = words == mapped_words;
    }
    found.push_back(listener);
  }
  return true;
}

std::optional<std::pair<dev_t, ino_t>> pid_namespace_of(const std::string& pid) {
  struct stat st {};
  if (::stat(("/proc/" + pid + "/ns/pid").c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

struct ProcessFacts {
  int ppid = 0;
  int pgrp = 0;
};

std::optional<ProcessFacts> facts_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // "pid (comm) state ppid pgrp ...": the name may hold anything, the last
  // parenthesis ends it.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  const auto fields = fields_of(std::string_view(stat).substr(close + 1));
  ProcessFacts facts;
  if (fields.size() < 3 || !parse_dec(fields[1], facts.ppid) || !parse_dec(fields[2], facts.pgrp)) return std::nullopt;
  return facts;
}

// The processes of the unit: its init, whatever lives in the init's PID
// namespace (when it has one of its own), in its process group, or below it.
std::vector<std::string> unit_processes(int unit_pid) {
  const std::string unit = std::to_string(unit_pid);
  const auto unit_ns = pid_namespace_of(unit);
  const auto own_ns = pid_namespace_of("self");
  const bool namespace_of_its_own = unit_ns && own_ns && *unit_ns != *own_ns;
  std::map<int, ProcessFacts> all;
  std::vector<std::string> members;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return members;
  while (const dirent* entry = ::readdir(proc)) {
    int pid = 0;
    if (!parse_dec(std::string_view(entry->d_name), pid)) continue;
    const auto facts = facts_of(entry->d_name);
    if (!facts) continue;
    all[pid] = *facts;
    if (pid == unit_pid || facts->pgrp == unit_pid ||
        (namespace_of_its_own && pid_namespace_of(entry->d_name) == unit_ns))
      members.push_back(entry->d_name);
  }
  ::closedir(proc);
  // Descendants that left the group: follow each chain of parents up.
  for (const auto& [pid, facts] : all) {
    int at = facts.ppid;
    for (int depth = 0; at > 1 && depth < 256; ++depth) {
      if (at == unit_pid) {
        members.push_back(std::to_string(pid));
        break;
      }
      const auto parent = all.find(at);
      if (parent == all.end()) break;
      at = parent->second.ppid;
    }
  }
  return members;
}

// Removes from `wanted` every socket inode that one of `processes` holds.
void strike_held_sockets(const std::vector<std::string>& processes, std::set<std::uint64_t>& wanted) {
  for (const auto& pid : processes) {
    const std::string folder = "/proc/" + pid + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    if (fds == nullptr) continue;
    while (const dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      char target[64];
      const ssize_t n = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string_view link(target, static_cast<std::size_t>(n));
      constexpr std::string_view kSocket = "socket:[";
      std::uint64_t inode = 0;
      if (link.starts_with(kSocket) && link.ends_with(']') &&
          parse_dec(link.substr(kSocket.size(), link.size() - kSocket.size() - 1), inode))
        wanted.erase(inode);
    }
    ::closedir(fds);
    if (wanted.empty()) return;
  }
}

}  // namespace

ListenerReport loopback_listener_owner(std::uint16_t port, std::optional<int> unit_pid) {
  std::vector<Listener> listeners;
  if (!read_table("/proc/net/tcp", false, port, listeners) || !read_table("/proc/net/tcp6", true, port, listeners))
    return {ListenerOwner::Foreign, std::string("the socket table cannot be read: ") + std::strerror(errno)};
  // A listener bound to 127.0.0.1 itself takes the connection before one
  // bound to every address.
  bool any_exact = false;
  for (const auto& l : listeners) any_exact = any_exact || l.exact;
  std::set<std::uint64_t> wanted;
  for (const auto& l : listeners) {
    if (any_exact && !l.exact) continue;
    if (l.uid != ::geteuid()) return {ListenerOwner::Foreign, "uid " + std::to_string(l.uid)};
    wanted.insert(l.inode);
  }
  if (wanted.empty()) return {};
  if (!unit_pid) return {ListenerOwner::Unit, {}};
  strike_held_sockets(unit_processes(*unit_pid), wanted);
  if (wanted.empty()) return {ListenerOwner::Unit, {}};
  return {ListenerOwner::Foreign, "a process of uid " + std::to_string(::geteuid()) + " outside the server's unit"};
}

}  // namespace qv::platform
