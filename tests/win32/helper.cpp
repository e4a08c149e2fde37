// One program under several names for the Windows tests. Its name picks
// what it does:
//   where.exe NAME        searches PATH with each PATHEXT extension, printing
//                         full paths (Wine's own `where` does not search);
//   wsl.exe ARGS...       prints its arguments, one a line;
//   powershell.exe ARGS.. records its folder and arguments in the file that
//                         QV_TEST_RECORD names;
//   win32_helper.exe MODE ARGS...:
//     sleep               waits for ever;
//     tree                starts "win32_helper sleep", prints "PID CHILDPID"
//                         and waits for ever;
//     orphan              starts "win32_helper sleep" with this program's
//                         standard output and error, prints "PID CHILDPID"
//                         and ends;
//     parent              starts "win32_helper tree" in a job through the
//                         platform layer, passes its line on and waits;
//     record ARGS...      like powershell.exe;
//     exit CODE           prints "out" and "err" and exits with CODE;
//     print-files OUT ERR CODE
//                         copies file OUT to standard output and file ERR
//                         to standard error, then exits with CODE;
//     args ARGS...        prints each argument as "[ARG]", one a line;
//     platform-args ARGS.. prints what the platform layer reads as this
//                         program's arguments, as "args" does;
//     env NAME            prints the variable's value;
//     cwd                 prints the working folder;
//     echo-stdin          copies standard input to standard output.
//   recorder.exe ARGS...  like powershell.exe.
//     windows IMAGE       prints the title of each visible top-level
//                         window of the processes whose program file is
//                         named IMAGE, one a line;
//     close-windows IMAGE asks each of those windows to close (WM_CLOSE)
//                         and prints how many it asked;
//     alive PID           exits with 0 while process PID runs, else 1.
//   quorvel-cli.exe ARGS... stands in for the server: records "pid=ID",
//                         "in-job=0|1", each argument as "arg=ARG" and the
//                         server's variables as "NAME=VALUE" in the file
//                         that QV_TEST_RECORD names, then waits for ever.
//                         With QV_TEST_SERVE_HEALTH set to a number of
//                         milliseconds it instead migrates its database
//                         for that long ("sqlite-migration:0" on standard
//                         output, then "sqlite-migration:done"), then
//                         listens at --hostname and --port and answers
//                         GET /global/health with 200 when the request
//                         carries the server's credentials (Basic, from
//                         QUORVEL_SERVER_USERNAME and _PASSWORD), else 401.
// Whatever its name, a copy with a file "planted" beside it only prints
// "PLANTED": the tests plant such copies where no program may be found.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <io.h>
#include <fcntl.h>
#include <utility>
#include <vector>

#include "child_output.hpp"
#include "platform/child_process.hpp"
#include "platform/process_arguments.hpp"
#include "platform/win32/win32_support.hpp"

namespace {

using qv::platform::win32::narrow;

std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
  return s;
}

std::vector<std::wstring> split(const std::wstring& text, wchar_t sep) {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (wchar_t c : text) {
    if (c == sep) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::wstring env(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD n = ::GetEnvironmentVariableW(name, buffer, 32768);
  return n > 0 && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

int where(const std::vector<std::wstring>& args) {
  if (args.empty()) {
    std::fputs("ERROR: A search pattern must be specified.\n", stderr);
    return 2;
  }
  std::wstring pathext = env(L"PATHEXT");
  if (pathext.empty()) pathext = L".COM;.EXE;.BAT;.CMD";
  const auto exts = split(pathext, L';');
  bool all = true;
  for (const auto& name : args) {
    bool found = false;
    for (const auto& dir : split(env(L"PATH"), L';')) {
      std::vector<std::wstring> names{name};
      for (const auto& e : exts) names.push_back(name + lower(e));
      for (const auto& n : names) {
        std::wstring full = dir;
        if (full.back() != L'\\') full += L'\\';
        full += n;
        const DWORD a = ::GetFileAttributesW(full.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          std::printf("%s\r\n", narrow(full).c_str());  // as where.exe writes them
          found = true;
        }
      }
    }
    all = all && found;
  }
  if (!all) std::fputs("INFO: Could not find files for the given pattern(s).\n", stderr);
  return all ? 0 : 1;
}

void write_record(const std::string& text) {
  const std::wstring file = env(L"QV_TEST_RECORD");
  const std::wstring tmp = file + L".part";
  if (FILE* f = ::_wfopen(tmp.c_str(), L"wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    ::MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
}

int record(const std::vector<std::wstring>& args) {
  wchar_t cwd[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, cwd);
  std::string text = narrow(cwd) + "\n";
  for (const auto& a : args) text += narrow(a) + "\n";
  write_record(text);
  return 0;
}

[[noreturn]] void sleep_for_ever() {
  for (;;) ::Sleep(INFINITE);
}

std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned v = 0;
    for (std::size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

std::wstring argument_after(const std::vector<std::wstring>& args, const wchar_t* name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return {};
}

// The server's readiness check, answered one connection at a time.
[[noreturn]] void serve_health(const std::vector<std::wstring>& args, DWORD delay_ms) {
  std::fputs("sqlite-migration:0\n", stdout);
  std::fflush(stdout);
  ::Sleep(delay_ms);
  std::fputs("sqlite-migration:done\n", stdout);
  std::fflush(stdout);
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) std::exit(7);
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(std::stoul(argument_after(args, L"--port"))));
  if (::inet_pton(AF_INET, narrow(argument_after(args, L"--hostname")).c_str(), &addr.sin_addr) != 1 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0)
    std::exit(8);
  const std::string credentials =
      "Authorization: Basic " + base64(narrow(env(L"QUORVEL_SERVER_USERNAME")) + ":" +
                                       narrow(env(L"QUORVEL_SERVER_PASSWORD"))) + "\r\n";
  for (;;) {
    const SOCKET conn = ::accept(listener, nullptr, nullptr);
    if (conn == INVALID_SOCKET) continue;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const int n = ::recv(conn, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const bool ok = head.starts_with("GET /global/health ") && head.find(credentials) != std::string::npos;
    const std::string answer = ok ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"
                                  : "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(conn, answer.data(), static_cast<int>(answer.size()), 0);
    ::shutdown(conn, SD_SEND);
    ::closesocket(conn);
  }
}

[[noreturn]] void stand_in_server(const std::vector<std::wstring>& args) {
  BOOL in_job = FALSE;
  ::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job);
  std::string text = "pid=" + std::to_string(::GetCurrentProcessId()) + "\nin-job=" + (in_job ? "1" : "0") + "\n";
  for (const auto& a : args) text += "arg=" + narrow(a) + "\n";
  for (const wchar_t* name : {L"QUORVEL_SERVER_USERNAME", L"QUORVEL_SERVER_PASSWORD", L"QUORVEL_CLIENT",
                              L"XDG_STATE_HOME"})
    text += narrow(name) + "=" + narrow(env(name)) + "\n";
  write_record(text);
  if (const std::wstring delay = env(L"QV_TEST_SERVE_HEALTH"); !delay.empty())
    serve_health(args, static_cast<DWORD>(std::stoul(narrow(delay))));
  sleep_for_ever();
}

// The visible top-level windows of the processes whose program file is
// named `image` (compared without regard to case).
std::vector<HWND> windows_of(const std::wstring& image) {
  struct Search {
    std::wstring image;
    std::vector<HWND> found;
  } search{lower(image), {}};
  ::EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(param);
        if (!::IsWindowVisible(window)) return TRUE;
        DWORD pid = 0;
        ::GetWindowThreadProcessId(window, &pid);
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (process == nullptr) return TRUE;
        wchar_t path[MAX_PATH];
        DWORD size = MAX_PATH;
        const bool named = ::QueryFullProcessImageNameW(process, 0, path, &size) != 0;
        ::CloseHandle(process);
        if (named && lower(std::wstring(path, size)).ends_with(L"\\" + s.image)) s.found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

int tree(const std::wstring& self) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring line = L"\"" + self + L"\" sleep";
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return 3;
  std::printf("%lu %lu\n", ::GetCurrentProcessId(), pi.dwProcessId);
  std::fflush(stdout);
  sleep_for_ever();
}

int orphan(const std::wstring& self) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  PROCESS_INFORMATION pi{};
  std::wstring line = L"\"" + self + L"\" sleep";
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return 3;
  std::printf("%lu %lu\n", ::GetCurrentProcessId(), pi.dwProcessId);
  std::fflush(stdout);
  return 0;
}

int parent(const std::wstring& self) {
  auto child = qv::platform::ChildProcess::spawn({.program = narrow(self), .args = {"tree"}, .env = {}});
  if (!child) return 4;
  const std::string line = qv::test::ChildOutput((*child)->take_stdout()).line();
  if (line.empty()) return 5;
  std::printf("%lu %s\n", ::GetCurrentProcessId(), line.c_str());
  std::fflush(stdout);
  sleep_for_ever();
}

}  // namespace

int main() {
  // Lines end in "\n" alone, as the programs the shell talks to write them.
  ::_setmode(_fileno(stdout), _O_BINARY);
  ::_setmode(_fileno(stderr), _O_BINARY);
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring name = lower(self);
  name = name.substr(name.find_last_of(L'\\') + 1);
  std::vector<std::wstring> args(argv + 1, argv + argc);

  std::wstring marker = self;
  marker = marker.substr(0, marker.find_last_of(L'\\') + 1) + L"planted";
  if (::GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES) {
    std::fputs("PLANTED\n", stdout);
    return 0;
  }

  if (name == L"where.exe") return where(args);
  if (name == L"powershell.exe" || name == L"recorder.exe") return record(args);
  if (name == L"quorvel-cli.exe") stand_in_server(args);
  if (name == L"wsl.exe") {
    for (const auto& a : args) std::printf("%s\n", narrow(a).c_str());
    return 0;
  }
  if (args.empty()) return 2;
  const std::wstring mode = args[0];
  args.erase(args.begin());
  if (mode == L"sleep") sleep_for_ever();
  if (mode == L"tree") return tree(self);
  if (mode == L"parent") return parent(self);
  if (mode == L"orphan") return orphan(self);
  if (mode == L"record") return record(args);
  if (mode == L"exit") {
    std::fputs("out\n", stdout);
    std::fputs("err\n", stderr);
    return args.empty() ? 0 : static_cast<int>(std::stoul(narrow(args[0])));
  }
  if (mode == L"print-files") {
    for (auto [file, stream] : {std::pair{args.at(0), stdout}, std::pair{args.at(1), stderr}}) {
      FILE* in = ::_wfopen(file.c_str(), L"rb");
      if (in == nullptr) return 6;
      char buffer[4096];
      std::size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) std::fwrite(buffer, 1, n, stream);
      std::fclose(in);
      std::fflush(stream);
    }
    return static_cast<int>(std::stoul(narrow(args.at(2))));
  }
  if (mode == L"args") {
    for (const auto& a : args) std::printf("[%s]\n", narrow(a).c_str());
    return 0;
  }
  if (mode == L"platform-args") {
    for (const auto& a : qv::platform::process_arguments()) std::printf("[%s]\n", a.c_str());
    return 0;
  }
  if (mode == L"env") {
    std::printf("%s", narrow(env(args.at(0).c_str())).c_str());
    return 0;
  }
  if (mode == L"cwd") {
    wchar_t cwd[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, cwd);
    std::printf("%s", narrow(cwd).c_str());
    return 0;
  }
  if (mode == L"windows") {
    for (HWND window : windows_of(args.at(0))) {
      wchar_t title[512];
      const int n = ::GetWindowTextW(window, title, 512);
      std::printf("%s\n", narrow(std::wstring(title, n > 0 ? n : 0)).c_str());
    }
    return 0;
  }
  if (mode == L"close-windows") {
    const auto found = windows_of(args.at(0));
    for (HWND window : found) ::PostMessageW(window, WM_CLOSE, 0, 0);
    std::printf("%zu\n", found.size());
    return 0;
  }
  if (mode == L"alive") {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(narrow(args.at(0)))));
    if (process == nullptr) return 1;
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running ? 0 : 1;
  }
  if (mode == L"echo-stdin") {
    ::_setmode(_fileno(stdin), _O_BINARY);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) std::fwrite(buffer, 1, n, stdout);
    return 0;
  }
  return 2;
}
