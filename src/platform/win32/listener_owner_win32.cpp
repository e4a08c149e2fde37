// Windows: the TCP tables with their owning processes
// (GetExtendedTcpTable, TCP_TABLE_OWNER_PID_LISTENER) name who holds each
// listener; the unit is the server and the processes it started, found
// through their parents in a process snapshot. IP Helper is loaded when
// first needed, so that the shell links nothing more for it.

#include <winsock2.h>
#include <iphlpapi.h>

#include "platform/win32/win32_support.hpp"

#include <tlhelp32.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "platform/listener_owner.hpp"

namespace qv::platform {
namespace {

using GetExtendedTcpTableFn = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);

GetExtendedTcpTableFn tcp_table_function() {
  static const auto fn = [] {
    HMODULE library = ::LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return GetExtendedTcpTableFn{};
    // FARPROC stands for any function; the detour through a plain function
    // pointer type says that the cast is meant.
    const auto any = reinterpret_cast<void (*)()>(::GetProcAddress(library, "GetExtendedTcpTable"));
    return reinterpret_cast<GetExtendedTcpTableFn>(any);
  }();
  return fn;
}

// One table's bytes; empty when it cannot be had.
std::vector<char> tcp_table(ULONG family) {
  const auto get = tcp_table_function();
  if (get == nullptr) return {};
  std::vector<char> table;
  DWORD size = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD rc = get(table.empty() ? nullptr : table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == NO_ERROR) return table;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return {};
    // The table grew meanwhile: ask again with room to spare, since on a
    // busy machine it may grow again between the two calls.
    size += size / 2 + 4096;
    table.assign(size, 0);
  }
  return {};
}

// The tables hold ports and addresses in network order; nothing of Winsock
// is called for them, so that it need not be linked.
std::uint16_t port_of(DWORD network_order) {
  const auto bytes = reinterpret_cast<const unsigned char*>(&network_order);
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}
constexpr unsigned char kLoopback4[4] = {127, 0, 0, 1};
constexpr unsigned char kMappedLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
constexpr unsigned char kAny6[16] = {};

struct Listener {
  DWORD pid = 0;
  bool exact = false;  // bound to 127.0.0.1 itself, not to every address
};

// The listeners that a connection to 127.0.0.1:`port` could reach; false
// when the tables cannot be read.
bool listeners_on(std::uint16_t port, std::vector<Listener>& found) {
  const auto v4 = tcp_table(AF_INET);
  if (v4.empty()) return false;
  const auto* rows4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
  for (DWORD i = 0; i < rows4->dwNumEntries; ++i) {
    const auto& row = rows4->table[i];
    if (row.dwState != MIB_TCP_STATE_LISTEN || port_of(row.dwLocalPort) != port) continue;
    if (std::memcmp(&row.dwLocalAddr, kLoopback4, 4) == 0) found.push_back({row.dwOwningPid, true});
    else if (row.dwLocalAddr == 0) found.push_back({row.dwOwningPid, false});
  }
  // A dual-stack socket bound to every IPv6 address takes IPv4 connections
  // too. Without IPv6 there is no such table, which is no failure.
  const auto v6 = tcp_table(AF_INET6);
  if (!v6.empty()) {
    const auto* rows6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
    for (DWORD i = 0; i < rows6->dwNumEntries; ++i) {
      const auto& row = rows6->table[i];
      if (row.dwState != MIB_TCP_STATE_LISTEN || port_of(row.dwLocalPort) != port) continue;
      if (std::memcmp(row.ucLocalAddr, kMappedLoopback6, 16) == 0) found.push_back({row.dwOwningPid, true});
      else if (std::memcmp(row.ucLocalAddr, kAny6, 16) == 0) found.push_back({row.dwOwningPid, false});
    }
  }
  return true;
}

std::optional<ULONGLONG> creation_time(DWORD pid) {
  win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!process || !::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return std::nullopt;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The server and every process below it. A process counts as a parent's
// child only when it was started after that parent, since a parent's id
// may have been reused by an unrelated process since.
std::set<DWORD> unit_processes(DWORD unit_pid) {
  std::multimap<DWORD, DWORD> children;
  win32::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot) {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
      if (entry.th32ProcessID != entry.th32ParentProcessID)
        children.emplace(entry.th32ParentProcessID, entry.th32ProcessID);
  }
  std::set<DWORD> unit{unit_pid};
  std::vector<DWORD> open{unit_pid};
  while (!open.empty()) {
    const DWORD parent = open.back();
    open.pop_back();
    const auto parent_created = creation_time(parent);
    const auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      const auto child_created = creation_time(it->second);
      if (parent_created && child_created && *child_created < *parent_created) continue;
      if (unit.insert(it->second).second) open.push_back(it->second);
    }
  }
  return unit;
}

// The user a process runs as, as a SID's bytes; empty when it cannot be told.
std::vector<BYTE> user_of(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  win32::Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  const auto* sid = static_cast<const BYTE*>(user->User.Sid);
  return {sid, sid + ::GetLengthSid(user->User.Sid)};
}

bool same_user(DWORD pid) {
  win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  const auto theirs = user_of(process.get());
  return !theirs.empty() && theirs == user_of(::GetCurrentProcess());
}

}  // namespace

ListenerReport loopback_listener_owner(std::uint16_t port, std::optional<int> unit_pid) {
  std::vector<Listener> listeners;
  if (!listeners_on(port, listeners))
    return {ListenerOwner::Foreign, "the TCP table cannot be read: " + win32::last_error_text()};
  // A listener bound to 127.0.0.1 itself takes the connection before one
  // bound to every address.
  bool any_exact = false;
  for (const auto& l : listeners) any_exact = any_exact || l.exact;
  std::set<DWORD> unit;
  if (unit_pid && !listeners.empty()) unit = unit_processes(static_cast<DWORD>(*unit_pid));
  bool any = false;
  bool unnamed = false;
  for (const auto& l : listeners) {
    if (any_exact && !l.exact) continue;
    any = true;
    // Process 0 is the System Idle Process, which holds no user's socket:
    // a table that names it names no owner at all (so does Wine's, for
    // every row). Such a listener is neither the unit's nor known to be
    // foreign; a listener of a known other process still is.
    if (l.pid == 0) {
      unnamed = true;
      continue;
    }
    const bool ours = unit_pid ? unit.contains(l.pid) : same_user(l.pid);
    if (!ours) return {ListenerOwner::Foreign, "process " + std::to_string(l.pid)};
  }
  if (unnamed) return {ListenerOwner::Unknown, "the TCP table names no owning process"};
  return {any ? ListenerOwner::Unit : ListenerOwner::Nobody, {}};
}

}  // namespace qv::platform
