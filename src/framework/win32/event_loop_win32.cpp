// The Win32 backend of the event loop: the main thread's message loop.
// Closures from other threads wait in a queue; a message to the loop's own
// hidden window wakes the main thread to run them. A window message (not a
// thread message) is used so that the closures also run while a modal loop
// of the system (a menu, a window being moved, a dialog) pumps messages.
//
// The hidden window is a top-level window, never shown: only top-level
// windows hear WM_CLOSE from `taskkill` and WM_ENDSESSION when the user signs
// out, which stand for SIGTERM here, as Ctrl+C and the closed console (the
// console control handler) stand for SIGINT.

#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "framework/event_loop.hpp"
#include "framework/win32/win32_window.hpp"

namespace qv::framework {
namespace {

constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;
constexpr UINT kTerminate = WM_APP + 3;
constexpr wchar_t kClassName[] = L"QuorvelEventLoop";

class Win32EventLoop;
// The one loop of the process, for the console control handler, which the
// system calls on a thread of its own.
std::atomic<Win32EventLoop*> current_loop{nullptr};

class Win32EventLoop final : public EventLoop {
 public:
  Win32EventLoop() : owner_(std::this_thread::get_id()) {
    win32::prepare_process_for_windows();
    static const ATOM kClass = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &Win32EventLoop::window_proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = kClassName;
      return RegisterClassExW(&wc);
    }();
    if (kClass != 0)
      window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    current_loop.store(this);
  }

  ~Win32EventLoop() override {
    {
      std::lock_guard lock(mutex_);
      alive_ = false;
      tasks_.clear();
    }
    Win32EventLoop* self = this;
    current_loop.compare_exchange_strong(self, nullptr);
    // A window can only be destroyed by its own thread; elsewhere it goes
    // with the thread.
    if (window_ && std::this_thread::get_id() == owner_) {
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      // Messages still on their way to the window go with it: the system
      // may give a later window the same handle.
      MSG msg;
      while (PeekMessageW(&msg, window_, kRunTasks, kTerminate, PM_REMOVE)) {
      }
      DestroyWindow(window_);
    }
  }

  int run() override {
    owner_ = std::this_thread::get_id();
    if (!quit_requested_.load()) {
      MSG msg;
      while (!quit_requested_.load()) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1) break;
        // Only a quit that this loop asked for ends it; a stray WM_QUIT
        // (posted by a library, or left from an earlier loop) does not.
        if (got == 0) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    // Closures still queued stay unrun, as they do in the GTK loop: the
    // application is ending.
    ended_.store(true);
    return exit_code_.load();
  }

  bool post(MainTask task) override {
    {
      std::lock_guard lock(mutex_);
      if (!alive_ || !window_) return false;
      tasks_.push_back(std::move(task));
      // One wake-up message at a time: the main thread takes every queued
      // closure when it comes.
      if (wake_pending_) return true;
      wake_pending_ = true;
    }
    if (!PostMessageW(window_, kRunTasks, 0, 0)) {
      std::lock_guard lock(mutex_);
      wake_pending_ = false;
      return false;
    }
    return true;
  }

  void quit(int code) override {
    exit_code_.store(code);
    quit_requested_.store(true);
    // Ends GetMessage on the loop's thread, also inside a modal loop of the
    // system, which passes WM_QUIT on.
    if (window_) PostMessageW(window_, kQuit, 0, 0);
  }

  bool on_loop_thread() const override { return std::this_thread::get_id() == owner_; }

  void on_termination_signal(std::function<void()> handler) override {
    {
      std::lock_guard lock(mutex_);
      termination_handler_ = std::move(handler);
    }
    SetConsoleCtrlHandler(&Win32EventLoop::console_handler, TRUE);
  }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Win32EventLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
      case kRunTasks:
        self->run_tasks();
        return 0;
      case kQuit:
        if (self->quit_requested_.load()) PostQuitMessage(self->exit_code_.load());
        return 0;
      case kTerminate:
      case WM_CLOSE:
        self->terminate();
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        // The session ends when this returns: the application's handler
        // runs now, on the main thread, as it would for SIGTERM.
        if (wparam) self->terminate();
        return 0;
      default:
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
  }

  static BOOL WINAPI console_handler(DWORD event) {
    Win32EventLoop* loop = current_loop.load();
    if (!loop || !loop->window_) return FALSE;
    PostMessageW(loop->window_, kTerminate, 0, 0);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
      // The system ends the process as soon as this returns: give the loop
      // the few seconds the system allows to shut the application down.
      for (int i = 0; i < 40 && !loop->ended_.load(); ++i) Sleep(100);
    }
    return TRUE;
  }

  void terminate() {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      handler = termination_handler_;
    }
    if (handler) handler();
  }

  void run_tasks() {
    std::deque<MainTask> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
      wake_pending_ = false;
    }
    for (auto& task : tasks) task();
  }

  std::thread::id owner_;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<MainTask> tasks_;
  bool alive_ = true;
  bool wake_pending_ = false;
  std::function<void()> termination_handler_;
  std::atomic<bool> quit_requested_{false};
  std::atomic<bool> ended_{false};
  std::atomic<int> exit_code_{0};
};

}  // namespace

std::unique_ptr<EventLoop> make_event_loop() { return std::make_unique<Win32EventLoop>(); }

}  // namespace qv::framework
