// A stand-in for the agent server `quorvel-cli`, for development and tests.
// It keeps what the shell relies on: the command line, the credentials from
// the environment checked with Basic authentication on /global/health, the
// "sqlite-migration:" progress lines while it creates its database file, and
// CORS for the application's page. Settings for tests come from STANDIN_*
// variables (see README.md).

#include <httplib.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string env(const char* name, const std::string& fallback = {}) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

long env_number(const char* name, long fallback) {
  const std::string v = env(name);
  if (v.empty()) return fallback;
  try {
    return std::stol(v);
  } catch (...) {
    return fallback;
  }
}

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string base64(const std::string& in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += table[(n >> 6) & 63];
    out += table[n & 63];
  }
  if (i + 1 == in.size()) {
    const unsigned n = static_cast<unsigned char>(in[i]) << 16;
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += table[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::filesystem::path database_path() {
  std::filesystem::path base;
  if (const std::string xdg = env("XDG_DATA_HOME"); !xdg.empty()) {
    base = xdg;
  } else {
    base = std::filesystem::path(env("HOME", "/")) / ".local" / "share";
  }
  return base / "quorvel-go" / "quorvel.db";
}

// Starts `sleep` children that outlive nothing on their own: one stays in
// our process group, one leaves it (and the session) through setsid.
void spawn_descendants(int count) {
  for (int i = 0; i < count; ++i) {
    const bool detach = (i % 2) == 1;
    const pid_t pid = fork();
    if (pid == 0) {
      if (detach) {
        setsid();
        // A second fork, so the sleeper is no child of ours either.
        if (fork() != 0) _exit(0);
      }
      execlp("sleep", "sleep", "1000", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (detach && pid > 0) waitpid(pid, nullptr, 0);
  }
}

void migrate(const std::filesystem::path& db, FILE* out) {
  const long step = env_number("STANDIN_MIGRATION_STEP_MS", 20);
  for (int pct : {0, 25, 50, 75, 100}) {
    std::fprintf(out, "sqlite-migration:%d\n", pct);
    std::fflush(out);
    sleep_ms(step);
  }
  if (!env("STANDIN_MIGRATION_HANG").empty()) {
    for (;;) pause();
  }
  // A server that dies in the middle of its migration.
  if (const std::string code = env("STANDIN_MIGRATION_EXIT"); !code.empty()) std::exit(std::atoi(code.c_str()));
  std::filesystem::create_directories(db.parent_path());
  std::ofstream(db) << "stand-in database\n";
  std::fprintf(out, "sqlite-migration:done\n");
  std::fflush(out);
}

void write_output(long megabytes) {
  const std::string line(99, 'x');  // 100 bytes with the line feed
  const long lines = megabytes * 1024 * 1024 / 100;
  for (long i = 0; i < lines; ++i) std::printf("%s\n", line.c_str());
  std::printf("output done\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("%s\n", env("STANDIN_VERSION", STANDIN_DEFAULT_VERSION).c_str());
    return 0;
  }
  std::string host = "127.0.0.1";
  int port = 0;
  bool serve = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "serve") serve = true;
    if (args[i] == "--hostname" && i + 1 < args.size()) host = args[++i];
    if (args[i] == "--port" && i + 1 < args.size()) port = std::atoi(args[++i].c_str());
  }
  if (!serve) {
    std::fprintf(stderr, "usage: quorvel-cli [--print-logs] [--log-level L] serve --hostname H --port P\n");
    return 2;
  }

  std::printf("stand-in server starting\n");
  if (const std::string code = env("STANDIN_EXIT_CODE"); !code.empty()) {
    std::printf("stand-in server exiting with code %s\n", code.c_str());
    return std::atoi(code.c_str());
  }
  if (!env("STANDIN_BAD_UTF8").empty()) {
    std::fprintf(stderr, "bad \xff\xfe line\n");
    std::fflush(stderr);
    // Far more than a pipe holds: a shell that stops reading this stream, or
    // closes it, blocks or kills the server here.
    const std::string filler(99, 'y');
    for (int i = 0; i < 2 * 1024 * 1024 / 100; ++i) std::fprintf(stderr, "%s\n", filler.c_str());
    std::fflush(stderr);
    std::printf("stdout goes on\n");
  }
  spawn_descendants(static_cast<int>(env_number("STANDIN_SPAWN_DESCENDANTS", 0)));

  if (const auto db = database_path(); !std::filesystem::exists(db))
    migrate(db, env("STANDIN_MIGRATION_STREAM") == "stderr" ? stderr : stdout);

  sleep_ms(env_number("STANDIN_LISTEN_DELAY_MS", 0));

  const std::string user = env("QUORVEL_SERVER_USERNAME");
  const std::string password = env("QUORVEL_SERVER_PASSWORD");
  const std::string expected_auth = "Basic " + base64(user + ":" + password);
  const int health_status = static_cast<int>(env_number("STANDIN_HEALTH_STATUS", 200));

  httplib::Server server;
  // Any origin may call with credentials: this is a stand-in on loopback.
  server.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Origin")) {
      res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
      res.set_header("Access-Control-Allow-Credentials", "true");
      res.set_header("Vary", "Origin");
    }
  });
  // Requests from pages (they carry an Origin) are reported on standard output,
  // so that tests can see what the web interface asked and got.
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    if (!req.has_header("Origin")) return;
    std::printf("request %s %s origin=%s status=%d\n", req.method.c_str(), req.path.c_str(),
                req.get_header_value("Origin").c_str(), res.status);
    std::fflush(stdout);
  });
  server.Options(R"(.*)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers",
                   req.has_header("Access-Control-Request-Headers")
                       ? req.get_header_value("Access-Control-Request-Headers")
                       : "Authorization, Content-Type");
    res.set_header("Access-Control-Max-Age", "600");
    res.status = 204;
  });
  server.Get("/global/health", [&](const httplib::Request& req, httplib::Response& res) {
    if (!password.empty() && req.get_header_value("Authorization") != expected_auth) {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"quorvel\"");
      res.set_content(R"({"error":"unauthorized"})", "application/json");
      return;
    }
    res.status = health_status;
    if (health_status != 204)
      res.set_content(std::string(R"({"healthy":)") + (health_status < 300 ? "true" : "false") + R"(,"version":")" +
                          env("STANDIN_VERSION", STANDIN_DEFAULT_VERSION) + "\"}",
                      "application/json");
  });

  if (!server.bind_to_port(host, port)) {
    std::fprintf(stderr, "cannot listen on %s:%d\n", host.c_str(), port);
    return 1;
  }
  std::fprintf(stderr, "listening on http://%s:%d\n", host.c_str(), port);
  std::thread output;
  if (const long mb = env_number("STANDIN_OUTPUT_MB", 0); mb > 0) output = std::thread(write_output, mb);
  server.listen_after_bind();
  if (output.joinable()) output.join();
  return 0;
}
