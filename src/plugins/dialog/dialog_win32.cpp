// The dialogs as Windows makes them: a task dialog for messages (a message
// box where the common controls have none) and the item dialogs
// (IFileOpenDialog, IFileSaveDialog) for open and save.
//
// These dialogs run a modal message loop of their own until they close.
// A request is therefore never shown from inside the closure that brought
// it to the main thread: the main thread's queue runs its waiting closures
// in one go, and those queued behind a dialog would wait for it to close.
// The dialog starts from a timer message of its own instead, after the
// closures; the framework's loop keeps running closures inside the
// dialog's loop, so nothing waits for the user's answer.

#include <windows.h>
// The headers above and below are in this order on purpose: the common
// controls and the shell's interfaces need windows.h first.
#include <commctrl.h>
#include <shobjidl.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>

#include "framework/win32/win32_window.hpp"
#include "platform/path_text.hpp"
#include "platform/win32/win32_support.hpp"
#include "plugins/dialog/dialog_native.hpp"

namespace qv::plugins::dialog {
namespace {

namespace fs = std::filesystem;
using platform::win32::narrow;
using platform::win32::widen;

// ---- Starting a dialog from a message of its own ----

// Closures waiting for their timer, by timer id; the main thread alone
// touches them. Never destroyed: a closure still waiting when the process
// ends holds the application, which must not go down with the statics.
std::map<UINT_PTR, std::function<void()>>& deferred() {
  static auto* waiting = new std::map<UINT_PTR, std::function<void()>>;
  return *waiting;
}

void CALLBACK run_deferred(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto& waiting = deferred();
  const auto it = waiting.find(id);
  if (it == waiting.end()) return;
  auto task = std::move(it->second);
  waiting.erase(it);
  task();
}

// Runs `task` on the main thread from a later message; false when the
// system has no timer to give.
bool defer(std::function<void()> task) {
  const UINT_PTR id = SetTimer(nullptr, 0, 0, &run_deferred);
  if (id == 0) return false;
  deferred()[id] = std::move(task);
  return true;
}

std::string hresult_text(const char* what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(what) + " failed (" + code + ")";
}

// The calling window, which the dialog is modal to; none when it has gone.
HWND parent_of(const framework::AppHandle& app, const std::string& label) {
  auto window = app.get_window(label);
  HWND hwnd = window ? framework::native_window(*window) : nullptr;
  return hwnd && IsWindow(hwnd) ? hwnd : nullptr;
}

// ---- Messages ----

// Custom buttons get ids from here on, clear of the standard ids (IDOK,
// IDCANCEL, ...) that a dialog closed without a button answers.
constexpr int kFirstButtonId = 100;

using TaskDialogIndirectFn = decltype(&TaskDialogIndirect);

// The common controls' task dialog, present from version 6 on, which the
// executable's manifest asks for; none under older common controls.
TaskDialogIndirectFn task_dialog() {
  static const TaskDialogIndirectFn found = [] {
    HMODULE module = LoadLibraryW(L"comctl32.dll");
    return module ? reinterpret_cast<TaskDialogIndirectFn>(
                        reinterpret_cast<void*>(GetProcAddress(module, "TaskDialogIndirect")))
                  : nullptr;
  }();
  return found;
}

PCWSTR icon_of(Kind kind) {
  switch (kind) {
    case Kind::Warning:
      return TD_WARNING_ICON;
    case Kind::Error:
      return TD_ERROR_ICON;
    case Kind::Info:
      break;
  }
  return TD_INFORMATION_ICON;
}

MessageOutcome run_task_dialog(TaskDialogIndirectFn show, HWND parent, const MessageRequest& request) {
  const std::wstring text = widen(request.text);
  const std::wstring title = widen(request.title.value_or(""));
  std::vector<std::wstring> labels;
  for (const auto& button : request.buttons) labels.push_back(widen(button.label));
  std::vector<TASKDIALOG_BUTTON> buttons;
  for (std::size_t i = 0; i < labels.size(); ++i)
    buttons.push_back({kFirstButtonId + static_cast<int>(i), labels[i].c_str()});

  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = parent;
  // Closing the dialog (its close box, Escape) counts as no button.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = icon_of(request.kind);
  config.pszContent = text.c_str();
  config.cButtons = static_cast<UINT>(buttons.size());
  config.pButtons = buttons.data();
  config.nDefaultButton = kFirstButtonId + static_cast<int>(buttons.size()) - 1;
  int pressed = 0;
  const HRESULT hr = show(&config, &pressed, nullptr, nullptr);
  if (FAILED(hr)) return {std::nullopt, hresult_text("the message dialog", hr)};
  const int index = pressed - kFirstButtonId;
  if (index < 0 || static_cast<std::size_t>(index) >= buttons.size()) return {};
  return {static_cast<std::size_t>(index), {}};
}

// The message box has the standard buttons with the system's labels only;
// the buttons' roles choose the set and map the answer back.
MessageOutcome run_message_box(HWND parent, const MessageRequest& request) {
  const auto has = [&](Role role) {
    for (const auto& button : request.buttons)
      if (button.role == role) return true;
    return false;
  };
  UINT type = MB_OK;
  if (has(Role::Yes) || has(Role::No)) {
    type = has(Role::Cancel) ? MB_YESNOCANCEL : MB_YESNO;
  } else if (has(Role::Cancel)) {
    type = MB_OKCANCEL;
  }
  type |= request.kind == Kind::Error ? MB_ICONERROR : request.kind == Kind::Warning ? MB_ICONWARNING : MB_ICONINFORMATION;
  const int answer = MessageBoxW(parent, widen(request.text).c_str(), widen(request.title.value_or("")).c_str(), type);
  if (answer == 0) return {std::nullopt, platform::win32::last_error_text()};
  const Role role = answer == IDYES ? Role::Yes : answer == IDNO ? Role::No : answer == IDOK ? Role::Ok : Role::Cancel;
  for (std::size_t i = 0; i < request.buttons.size(); ++i)
    if (request.buttons[i].role == role) return {i, {}};
  return {};
}

// ---- Files ----

// Holds one reference to a COM object and lets it go.
template <class T>
class Ref {
 public:
  Ref() = default;
  ~Ref() {
    if (p_) p_->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() { return &p_; }
  void** put_void() { return reinterpret_cast<void**>(&p_); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The single-threaded COM apartment that the item dialogs need, for one
// dialog; a thread that is in one already stays in it.
class Apartment {
 public:
  Apartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~Apartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

std::optional<std::wstring> item_path(IShellItem* item) {
  PWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
  std::wstring copy(path);
  CoTaskMemFree(path);
  return copy;
}

bool shell_item(const fs::path& path, Ref<IShellItem>& out) {
  return SUCCEEDED(SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, out.put_void()));
}

// Points the dialog at the default path: a folder opens in it, a file's
// folder opens with the file's name in the name field (save, or open when
// the file is there).
void apply_default_path(IFileDialog* dialog, const std::string& text, bool saving) {
  std::error_code ec;
  const fs::path target = fs::absolute(platform::path_from_utf8(text), ec);
  if (ec) return;
  Ref<IShellItem> folder;
  if (fs::is_directory(target, ec)) {
    if (shell_item(target, folder)) dialog->SetFolder(folder.get());
    return;
  }
  if (fs::is_directory(target.parent_path(), ec) && shell_item(target.parent_path(), folder))
    dialog->SetFolder(folder.get());
  if (saving || fs::exists(target, ec)) dialog->SetFileName(target.filename().c_str());
}

// The dialog's file types: each filter's patterns ("*.png;*.jpg"), named
// by the filter or, without a name, by the patterns.
struct FileTypes {
  std::vector<std::wstring> names;
  std::vector<std::wstring> patterns;
  std::vector<COMDLG_FILTERSPEC> specs;
};

FileTypes file_types(const std::vector<FileFilter>& filters) {
  FileTypes types;
  for (const auto& filter : filters) {
    std::wstring patterns;
    for (const auto& ext : filter.extensions) {
      if (!patterns.empty()) patterns += L';';
      patterns += ext == "*" ? std::wstring(L"*") : L"*." + widen(ext);
    }
    types.names.push_back(filter.name ? widen(*filter.name) : patterns);
    types.patterns.push_back(std::move(patterns));
  }
  for (std::size_t i = 0; i < types.names.size(); ++i)
    types.specs.push_back({types.names[i].c_str(), types.patterns[i].c_str()});
  return types;
}

FileOutcome run_file_dialog(HWND parent, const FileRequest& request) {
  Apartment apartment;
  if (FAILED(apartment.result()) && apartment.result() != RPC_E_CHANGED_MODE)
    return {{}, hresult_text("COM initialisation", apartment.result())};
  const bool saving = request.mode == FileMode::Save;
  Ref<IFileDialog> dialog;
  const HRESULT made = saving ? CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                                 IID_IFileSaveDialog, dialog.put_void())
                              : CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                                 IID_IFileOpenDialog, dialog.put_void());
  if (FAILED(made)) return {{}, hresult_text("the file dialog", made)};

  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // Paths only, and the process's current folder stays where it is.
  options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR | FOS_PATHMUSTEXIST;
  if (saving) {
    options |= FOS_OVERWRITEPROMPT;
  } else {
    options |= request.mode == FileMode::OpenFolder ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST;
    if (request.multiple) options |= FOS_ALLOWMULTISELECT;
  }
  dialog->SetOptions(options);
  if (request.title) dialog->SetTitle(widen(*request.title).c_str());
  const FileTypes types = file_types(request.filters);
  if (request.mode != FileMode::OpenFolder && !types.specs.empty()) {
    dialog->SetFileTypes(static_cast<UINT>(types.specs.size()), types.specs.data());
    dialog->SetFileTypeIndex(1);
    // A name typed without an extension gets the chosen type's, as Windows
    // programs do; the first type's first extension names which.
    const auto& first = request.filters.front().extensions;
    if (saving && !first.empty() && first.front() != "*") dialog->SetDefaultExtension(widen(first.front()).c_str());
  }
  if (request.default_path) apply_default_path(dialog.get(), *request.default_path, saving);

  const HRESULT shown = dialog->Show(parent);
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return {};
  if (FAILED(shown)) return {{}, hresult_text("the file dialog", shown)};

  std::vector<std::string> paths;
  if (!saving && request.multiple) {
    Ref<IFileOpenDialog> opener;
    Ref<IShellItemArray> items;
    if (FAILED(dialog->QueryInterface(IID_IFileOpenDialog, opener.put_void())) ||
        FAILED(opener->GetResults(items.put())))
      return {{}, "the file dialog gave no result"};
    DWORD count = 0;
    items->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
      Ref<IShellItem> item;
      if (FAILED(items->GetItemAt(i, item.put()))) continue;
      if (auto path = item_path(item.get())) paths.push_back(narrow(*path));
    }
  } else {
    Ref<IShellItem> item;
    if (FAILED(dialog->GetResult(item.put()))) return {{}, "the file dialog gave no result"};
    if (auto path = item_path(item.get())) paths.push_back(narrow(*path));
  }
  if (paths.empty()) return {{}, "the file dialog gave no file system path"};
  return {std::move(paths), {}};
}

}  // namespace

void show_message(const framework::AppHandle& app, const std::string& window_label, MessageRequest request,
                  MessageDone done) {
  auto shown = defer([app, window_label, request = std::move(request), done]() {
    HWND parent = parent_of(app, window_label);
    if (const auto show = task_dialog()) {
      done(run_task_dialog(show, parent, request));
    } else {
      done(run_message_box(parent, request));
    }
  });
  if (!shown) done({{}, platform::win32::last_error_text()});
}

void show_file_dialog(const framework::AppHandle& app, const std::string& window_label, FileRequest request,
                      FileDone done) {
  auto shown = defer([app, window_label, request = std::move(request), done]() {
    done(run_file_dialog(parent_of(app, window_label), request));
  });
  if (!shown) done({{}, platform::win32::last_error_text()});
}

}  // namespace qv::plugins::dialog
