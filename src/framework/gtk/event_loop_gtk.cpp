// The GTK 3 backend of the event loop: a GLib main loop on the main thread.
// Closures from other threads arrive as idle sources on the default context.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "framework/event_loop.hpp"

namespace qv::framework {
namespace {

class GtkEventLoop final : public EventLoop {
 public:
  GtkEventLoop() : owner_(std::this_thread::get_id()) {
    // Without a display GTK cannot start, but the loop itself still runs;
    // building a window then fails with the framework's error.
    display_ = gtk_init_check(nullptr, nullptr);
    loop_ = g_main_loop_new(nullptr, FALSE);
  }
  ~GtkEventLoop() override {
    alive_.store(false);
    g_main_loop_unref(loop_);
  }

  int run() override {
    owner_ = std::this_thread::get_id();
    if (!quit_requested_.load()) g_main_loop_run(loop_);
    return exit_code_.load();
  }

  bool post(MainTask task) override {
    if (!alive_.load()) return false;
    auto* boxed = new MainTask(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<MainTask*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<MainTask*>(data); });
    return true;
  }

  void quit(int code) override {
    exit_code_.store(code);
    quit_requested_.store(true);
    g_main_loop_quit(loop_);
  }

  bool on_loop_thread() const override { return std::this_thread::get_id() == owner_; }

  void on_termination_signal(std::function<void()> handler) override {
    signal_handler_ = std::move(handler);
    for (int sig : {SIGINT, SIGTERM}) {
      g_unix_signal_add(
          sig,
          [](gpointer self) -> gboolean {
            auto* loop = static_cast<GtkEventLoop*>(self);
            if (loop->signal_handler_) loop->signal_handler_();
            return G_SOURCE_CONTINUE;
          },
          this);
    }
  }

 private:
  std::thread::id owner_;
  bool display_ = false;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> alive_{true};
  std::atomic<bool> quit_requested_{false};
  std::atomic<int> exit_code_{0};
  std::function<void()> signal_handler_;
};

}  // namespace

std::unique_ptr<EventLoop> make_event_loop() { return std::make_unique<GtkEventLoop>(); }

}  // namespace qv::framework
