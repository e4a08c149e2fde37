#pragma once
// What the Windows implementations share: text conversion between the
// program's UTF-8 and the system's UTF-16, the system's error texts, an
// owning handle, and the start of a child process with chosen standard
// streams and creation flags.

#include <windows.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::platform::win32 {

// UTF-8 to UTF-16; each invalid sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);
// UTF-16 to bytes that keep an unpaired surrogate as its own three-byte
// sequence (WTF-8): the text comes out unchanged when it is valid and
// recognisably invalid UTF-8 when it is not.
std::string narrow_lossless(std::wstring_view utf16);
// A path as UTF-8 text, unpaired surrogates replaced.
std::string path_text(const std::filesystem::path& path);

// The system's description of an error code, e.g. "The system cannot find
// the file specified. (os error 2)".
std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(::GetLastError()); }

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// The command line that hands each argument to a program unchanged under
// the rules by which the C runtime (CommandLineToArgvW) splits it again.
std::wstring command_line(std::string_view program, const std::vector<std::string>& args);

// The current environment with `extra` set on top (names matched without
// regard to case, as Windows matches them), as a block for CreateProcessW.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra);

enum class StdIn { Null, Pipe, Inherit, Own };
enum class StdOut { Pipe, Inherit, Own };

// The system folder (System32) as Windows reports it, where the system's own
// programs (`where`, `wsl`, PowerShell) are started from.
std::filesystem::path system_folder();
// Points system_folder() elsewhere for the rest of the process. For tests
// only, which run under Wine where these programs do not work and put
// stand-ins of their own into a folder of theirs; the program never calls it.
void use_system_folder_for_tests(std::filesystem::path folder);

// The file that CreateProcessW is to run for `program`. A name with a folder
// in it names that file (".exe" added when the name has no dot, as the
// system adds it); a bare name is looked for in the system folder, the
// Windows folder and the absolute folders of PATH, in this order, and never
// in the current folder or beside the running executable, where anybody who
// can put a file there would choose what runs.
std::expected<std::filesystem::path, std::string> program_path(std::string_view program);

// Whether the system hands `path` to cmd.exe to run: its name, read as
// Windows reads it (trailing dots and blanks dropped), ends in ".bat" or
// ".cmd" in any case.
bool is_command_file(const std::filesystem::path& path);

struct StartRequest {
  std::string program{};  // found by program_path()
  std::vector<std::string> args{};
  std::vector<std::pair<std::string, std::string>> env{};  // on top of the inherited environment
  std::optional<std::filesystem::path> working_dir{};
  DWORD creation_flags = 0;
  // Own: no standard handles are handed over, the program gets those of the
  // console it makes (CREATE_NEW_CONSOLE).
  StdIn std_in = StdIn::Null;
  StdOut std_out = StdOut::Pipe;
  // With StdOut::Pipe: the parent's read ends are opened for overlapped I/O
  // (named pipes; anonymous pipes cannot do it), for readers on an I/O
  // completion port. Blocking ReadFile calls need the default, false.
  bool overlapped_output = false;
};

struct Started {
  Handle process;
  Handle thread;
  DWORD pid = 0;
  Handle stdin_write;  // with StdIn::Pipe
  Handle stdout_read;  // with StdOut::Pipe
  Handle stderr_read;  // with StdOut::Pipe
};

// Starts the program. Only the handles the request names are inherited, so
// that a child never holds a pipe end (or a job handle) meant for another.
std::expected<Started, std::string> start_process(const StartRequest& request);

// The security identifier of the user this process runs as, in its text
// form ("S-1-5-21-..."), or none when it cannot be read.
std::optional<std::wstring> current_user_sid();
// The same for the user that runs process `pid`.
std::optional<std::wstring> process_user_sid(DWORD pid);

}  // namespace qv::platform::win32
