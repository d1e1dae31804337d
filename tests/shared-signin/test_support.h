// Helpers of the sign-in tests: scratch directories, captured standard
// error, child commands, and a fake platform on a loopback address.
#pragma once

#include "shared-signin/net.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace signin_test {

namespace fs = std::filesystem;

// A fresh directory, removed with its contents at the end of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Redirects file descriptor 2 into a file until take() or destruction.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string take();

 private:
  int saved_ = -1;
  fs::path file_;
  bool active_ = false;
};

struct CommandResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs argv (searched on PATH) with `input` on its standard input.
CommandResult run_command(const std::vector<std::string>& argv, const std::string& input = "");

// A child process that runs alongside the test: started at once, its
// standard output and error kept in files, killed and reaped at the latest
// when the object goes.
class Process {
 public:
  explicit Process(const std::vector<std::string>& argv);  // searched on PATH
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code (128 + the signal for a killed one) once it has ended
  // within `limit`; nothing while it still runs.
  std::optional<int> wait(std::chrono::milliseconds limit);
  std::string out() const;
  std::string err() const;

 private:
  TempDir logs_;
  pid_t pid_ = -1;
  std::optional<int> exit_;
};

// The state letter in /proc/PID/stat: 'T' or 't' for a stopped process; 0
// once it is gone.
char process_state(pid_t pid);
// Waits until `pid` is stopped, and stays so; false when it is not within `limit`.
bool wait_stopped(pid_t pid, std::chrono::milliseconds limit);

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // null value: unset
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& text);

// The test CA and server certificate, made once per process.
struct TestCa {
  fs::path ca, cert, key;
};
const TestCa& test_ca();

// fake_platform.py on 127.0.0.1 with a port of its own, for this process.
class FakePlatform {
 public:
  FakePlatform();
  // Attaches to a running one (with-platform's), without owning it.
  FakePlatform(std::string origin, fs::path ca);
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // Replaces the script ({"routes": {...}}); the recorded requests are cleared.
  void script(const nlohmann::json& script);
  nlohmann::json requests();
  nlohmann::json stats();

  std::string origin() const { return origin_; }
  // The production settings, pointed at this server and trusting its CA.
  shared_signin::ClientSettings settings() const;
  shared_signin::SigninClient client() const { return shared_signin::SigninClient(settings()); }

 private:
  std::string control(const std::string& method, const std::string& path, const std::string& body = "");
  pid_t pid_ = -1;
  void* curl_ = nullptr;  // one control connection, kept alive
  std::string origin_;
  fs::path ca_;
  TempDir dir_;
};

// Attaches to the fake platform that with-platform runs for the build's web
// origin; throws when not run under with-platform.
FakePlatform attach_platform();

// Settings for an origin where nothing listens.
shared_signin::ClientSettings unreachable_settings();

// Finds a header's value (case-insensitive name) in a recorded request.
std::string header(const nlohmann::json& request, const std::string& name);
bool has_header(const nlohmann::json& request, const std::string& name);

fs::path support_dir();

// A device lock of a holder long dead: a process id that is not running, and
// a time a minute back. Makes `dir` first.
void plant_stale_lock(const fs::path& dir);

// Makes a record of `user` with `refresh_token` and saves it in the shared
// vault; fails when either step does.
::testing::AssertionResult store_record(const std::string& user, const std::string& refresh_token);

// The shared item as other keyring clients see it, through secret-tool.
int keyring_items();  // items of the service in every collection
void clear_keyring();
bool store_with_tool(const std::string& secret,
                     const std::vector<std::string>& extra = {"target", "default"});
std::string lookup_with_tool();

}  // namespace signin_test
