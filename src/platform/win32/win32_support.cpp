#include "platform/win32/win32_support.hpp"

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace qv::platform::win32 {
namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string encode(std::wstring_view text, bool keep_lone_surrogates) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = static_cast<char16_t>(text[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      const char32_t low = static_cast<char16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, keep_lone_surrogates ? unit : 0xFFFD);
      continue;
    }
    append_utf8(out, unit);
  }
  return out;
}

// CreateProcessW hands a command file to cmd.exe, which reads these
// characters as its own syntax whatever the quoting: an argument holding
// them could run commands of its choosing.
bool safe_for_cmd(std::string_view arg) {
  return arg.find_first_of("\"%^&|<>!\r\n") == std::string_view::npos;
}

std::mutex& system_folder_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::filesystem::path>& system_folder_override() {
  static std::optional<std::filesystem::path> folder;
  return folder;
}

std::filesystem::path folder_from(UINT (*query)(LPWSTR, UINT)) {
  std::wstring buffer(MAX_PATH, L'\0');
  UINT n = query(buffer.data(), static_cast<UINT>(buffer.size()));
  if (n >= buffer.size()) {
    buffer.resize(n);
    n = query(buffer.data(), static_cast<UINT>(buffer.size()));
  }
  if (n == 0 || n >= buffer.size()) return {};
  buffer.resize(n);
  return std::filesystem::path(buffer);
}

bool is_regular(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The name as the system will open it: GetFullPathNameW drops trailing dots
// and blanks of the last part just as CreateProcessW's own open does.
std::wstring normalised(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  DWORD n = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (n == 0) return text;
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(text.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return text;
  full.resize(n);
  return full;
}

// The last part of a path as written, with either kind of slash.
std::wstring_view last_part(std::wstring_view text) {
  const auto slash = text.find_last_of(L"\\/");
  return slash == std::wstring_view::npos ? text : text.substr(slash + 1);
}

struct Pipe {
  Handle read;
  Handle write;
};

std::expected<Pipe, std::string> make_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) return std::unexpected(last_error_text());
  Pipe pipe{Handle(r), Handle(w)};
  // The parent's end stays in the parent.
  ::SetHandleInformation(child_reads ? w : r, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

// A pipe that the child writes and the parent reads with overlapped I/O: a
// named pipe of one instance under a name no other pipe has, whose write end
// is opened at once. FILE_FLAG_FIRST_PIPE_INSTANCE makes the creation fail
// rather than join a pipe that someone else created under that name first,
// and a client that got in before our own open makes the open fail.
std::expected<Pipe, std::string> make_overlapped_output_pipe() {
  static std::atomic<unsigned long> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\quorvel-output-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
  Handle read(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                 64 * 1024, 0, nullptr));
  if (!read) return std::unexpected(last_error_text());
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle write(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write) return std::unexpected(last_error_text());
  return Pipe{std::move(read), std::move(write)};
}

std::expected<Handle, std::string> null_device(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
  return Handle(h);
}

// An inheritable copy of one of our own standard handles; the null device
// when we have none (a program without a console).
std::expected<Handle, std::string> inherited(DWORD which, DWORD null_access) {
  HANDLE own = ::GetStdHandle(which);
  HANDLE copy = nullptr;
  if (own != nullptr && own != INVALID_HANDLE_VALUE &&
      ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return Handle(copy);
  return null_device(null_access);
}

std::optional<std::wstring> token_user_sid(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &text)) return std::nullopt;
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

}  // namespace

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) { return encode(utf16, false); }
std::string narrow_lossless(std::wstring_view utf16) { return encode(utf16, true); }
std::string path_text(const std::filesystem::path& path) { return narrow(path.native()); }

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) text = narrow(std::wstring_view(buffer, n));
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "error";
  return text + " (os error " + std::to_string(code) + ")";
}

std::wstring command_line(std::string_view program, const std::vector<std::string>& args) {
  // The program name is split by quotes alone (no backslash escapes). It is
  // always quoted: cmd.exe, which runs command files, then reads none of
  // its characters as its own syntax.
  std::wstring line = L"\"" + widen(program) + L"\"";
  for (const auto& arg : args) {
    const std::wstring a = widen(arg);
    line += L' ';
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += a;
      continue;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : a) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes are literal unless a quote follows them.
      line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::wstring> entries;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p != L'\0'; p += std::wcslen(p) + 1) entries.emplace_back(p);
    ::FreeEnvironmentStringsW(env);
  }
  // Entries such as "=C:=C:\\" begin with "=": the name ends at the next one.
  const auto name_of = [](const std::wstring& entry) {
    const auto eq = entry.find(L'=', 1);
    return eq == std::wstring::npos ? entry : entry.substr(0, eq);
  };
  for (const auto& [name, value] : extra) {
    const std::wstring wname = widen(name);
    std::wstring entry = wname + L"=" + widen(value);
    auto same = std::ranges::find_if(entries, [&](const std::wstring& e) {
      const std::wstring n = name_of(e);
      return ::CompareStringOrdinal(n.data(), static_cast<int>(n.size()), wname.data(), static_cast<int>(wname.size()),
                                    TRUE) == CSTR_EQUAL;
    });
    if (same != entries.end()) {
      *same = std::move(entry);
    } else {
      entries.push_back(std::move(entry));
    }
  }
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

std::filesystem::path system_folder() {
  {
    std::lock_guard lock(system_folder_mutex());
    if (system_folder_override()) return *system_folder_override();
  }
  return folder_from(::GetSystemDirectoryW);
}

void use_system_folder_for_tests(std::filesystem::path folder) {
  std::lock_guard lock(system_folder_mutex());
  system_folder_override() = std::move(folder);
}

std::expected<std::filesystem::path, std::string> program_path(std::string_view program) {
  const std::wstring name = widen(program);
  if (name.empty()) return std::unexpected(error_text(ERROR_FILE_NOT_FOUND));
  const bool bare = name.find_first_of(L"\\/:") == std::wstring::npos;
  // As the system's own search does, ".exe" is added to a name without any
  // dot; one that ends in a dot ("x.") names the file without extension.
  const std::wstring file = last_part(name).find(L'.') != std::wstring_view::npos ? name : name + L".exe";
  if (!bare) return std::filesystem::path(file);
  std::vector<std::filesystem::path> folders{system_folder(), folder_from(::GetWindowsDirectoryW)};
  if (const DWORD n = ::GetEnvironmentVariableW(L"PATH", nullptr, 0); n > 0) {
    std::wstring value(n, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(L"PATH", value.data(), n);
    if (got > 0 && got < n) {
      value.resize(got);
      std::size_t start = 0;
      while (start <= value.size()) {
        const auto end = std::min(value.find(L';', start), value.size());
        std::wstring entry = value.substr(start, end - start);
        // Quotes around an entry are allowed and not part of the folder.
        std::erase(entry, L'"');
        // A relative entry (".", say) would be read from the current folder.
        if (std::filesystem::path(entry).is_absolute()) folders.emplace_back(entry);
        start = end + 1;
      }
    }
  }
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    const auto candidate = folder / file;
    if (is_regular(candidate)) return candidate;
  }
  return std::unexpected(error_text(ERROR_FILE_NOT_FOUND));
}

bool is_command_file(const std::filesystem::path& path) {
  std::wstring name(last_part(normalised(path)));
  // A stream name ("x.bat::$DATA") is no part of the extension.
  if (const auto colon = name.find(L':'); colon != std::wstring::npos) name.resize(colon);
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  if (name.size() < 4) return false;
  std::wstring ext = name.substr(name.size() - 4);
  for (auto& c : ext) c = static_cast<wchar_t>(c >= L'A' && c <= L'Z' ? c + 32 : c);
  return ext == L".bat" || ext == L".cmd";
}

std::expected<Started, std::string> start_process(const StartRequest& request) {
  const auto program = program_path(request.program);
  if (!program) return std::unexpected(program.error());
  if (is_command_file(*program)) {
    // cmd.exe reads the whole command line, the program's path included.
    if (!safe_for_cmd(narrow(program->native())))
      return std::unexpected(std::string("the command file's path holds characters that cmd would run as commands"));
    if (!std::ranges::all_of(request.args, safe_for_cmd))
      return std::unexpected(std::string("an argument holds characters that a command file would run as commands"));
  }

  // Inheritable handles exist only while this lock is held, so a child
  // started at the same moment on another thread can inherit none of ours,
  // also where the handle list below is not honoured.
  static std::mutex inheritance;
  std::lock_guard lock(inheritance);

  Started started;
  std::vector<Handle> child_ends;
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  if (request.std_in != StdIn::Own || request.std_out != StdOut::Own) {
    Handle in, out, err;
    switch (request.std_in) {
      case StdIn::Pipe: {
        auto pipe = make_pipe(true);
        if (!pipe) return std::unexpected(pipe.error());
        in = std::move(pipe->read);
        started.stdin_write = std::move(pipe->write);
        break;
      }
      case StdIn::Inherit:
      case StdIn::Own: {
        auto h = inherited(STD_INPUT_HANDLE, GENERIC_READ);
        if (!h) return std::unexpected(h.error());
        in = std::move(*h);
        break;
      }
      case StdIn::Null: {
        auto h = null_device(GENERIC_READ);
        if (!h) return std::unexpected(h.error());
        in = std::move(*h);
        break;
      }
    }
    if (request.std_out == StdOut::Pipe) {
      auto o = request.overlapped_output ? make_overlapped_output_pipe() : make_pipe(false);
      if (!o) return std::unexpected(o.error());
      auto e = request.overlapped_output ? make_overlapped_output_pipe() : make_pipe(false);
      if (!e) return std::unexpected(e.error());
      out = std::move(o->write);
      err = std::move(e->write);
      started.stdout_read = std::move(o->read);
      started.stderr_read = std::move(e->read);
    } else {
      auto o = inherited(STD_OUTPUT_HANDLE, GENERIC_WRITE);
      if (!o) return std::unexpected(o.error());
      auto e = inherited(STD_ERROR_HANDLE, GENERIC_WRITE);
      if (!e) return std::unexpected(e.error());
      out = std::move(*o);
      err = std::move(*e);
    }
    info.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = in.get();
    info.StartupInfo.hStdOutput = out.get();
    info.StartupInfo.hStdError = err.get();
    child_ends.push_back(std::move(in));
    child_ends.push_back(std::move(out));
    child_ends.push_back(std::move(err));
  }

  std::vector<HANDLE> inherit_list;
  for (const auto& h : child_ends) inherit_list.push_back(h.get());
  std::vector<unsigned char> attributes;
  if (!inherit_list.empty()) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return std::unexpected(last_error_text());
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit_list.data(),
                                     inherit_list.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const DWORD code = ::GetLastError();
      ::DeleteProcThreadAttributeList(list);
      return std::unexpected(error_text(code));
    }
    info.lpAttributeList = list;
  }

  const std::wstring application = program->native();
  std::wstring line = command_line(narrow_lossless(application), request.args);
  std::wstring env;
  if (!request.env.empty()) env = environment_block(request.env);
  const std::wstring dir = request.working_dir ? request.working_dir->native() : std::wstring();
  PROCESS_INFORMATION pi{};
  const BOOL ok = ::CreateProcessW(
      application.c_str(), line.data(), nullptr, nullptr, inherit_list.empty() ? FALSE : TRUE,
      request.creation_flags | CREATE_UNICODE_ENVIRONMENT | (info.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0),
      env.empty() ? nullptr : env.data(), dir.empty() ? nullptr : dir.c_str(), &info.StartupInfo, &pi);
  const DWORD code = ::GetLastError();
  if (info.lpAttributeList != nullptr) ::DeleteProcThreadAttributeList(info.lpAttributeList);
  if (!ok) return std::unexpected(error_text(code));
  started.process = Handle(pi.hProcess);
  started.thread = Handle(pi.hThread);
  started.pid = pi.dwProcessId;
  return started;
}

std::optional<std::wstring> current_user_sid() { return token_user_sid(::GetCurrentProcess()); }

std::optional<std::wstring> process_user_sid(DWORD pid) {
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  return token_user_sid(process.get());
}

}  // namespace qv::platform::win32
