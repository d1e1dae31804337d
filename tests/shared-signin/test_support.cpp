/*
 * Gives the sign-in tests child programs, captured output, environment changes, a scripted HTTPS
 * server and access to the desktop keyring. Output mostly travels through files: children and the
 * redirected descriptor 2 write them, and read_file() brings the text back. The fake platform is a
 * Python process that reports its port in a ready file and is then driven through libcurl on paths
 * below /__control. Certificates are generated on first use and shared by the whole test process.
 * Cleanup rests on destructors, so an object must outlive the use of its paths, process or
 * settings.
 */
#include "test_support.h"

#include "build_settings.h"
#include "shared-signin/record.h"
#include "shared-signin/vault.h"

#include <curl/curl.h>
#include <netinet/in.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

// Children get this environment as it is when they are spawned, so a ScopedEnv made beforehand
// reaches them.
extern char** environ;

namespace signin_test {

fs::path support_dir() { return fs::path(TOVAK_TEST_SUPPORT_DIR); }

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "signin-test.XXXXXX").string();
  // mkdtemp() overwrites the X characters in place, so it needs a writable buffer, and path_ can
  // be taken only after the call.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  fs::remove_all(path_, ec);
}

StderrCapture::StderrCapture() {
  static int counter = 0;
  // The process id separates test programs running side by side, and the counter separates
  // captures within one program.
  file_ = fs::temp_directory_path() /
          ("signin-stderr-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // Text still buffered belongs to the old target, so it has to leave before descriptor 2 changes.
  std::fflush(stderr);
  // This duplicate keeps the original target open while descriptor 2 points at the file; take()
  // restores from it.
  saved_ = ::dup(2);
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  active_ = true;
}

// Restores descriptor 2 only on the first call. A later call finds the file gone and returns an
// empty string, which is why the destructor can call this whether or not the test already did.
std::string StderrCapture::take() {
  if (active_) {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    active_ = false;
  }
  std::string text = read_file(file_);
  std::error_code ec;
  fs::remove(file_, ec);
  return text;
}

StderrCapture::~StderrCapture() { take(); }

// Feeds standard input from a second thread while this one drains standard output; done in turn,
// both processes could block on full pipes. Standard error goes to a file and so needs no reader
// of its own.
CommandResult run_command(const std::vector<std::string>& argv, const std::string& input) {
  int in_pipe[2], out_pipe[2];
  // With O_CLOEXEC the child keeps only the copies made by dup2 on 0 and 1. If it inherited the
  // write end of its own input pipe, it would never see end of file there.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  TempDir err_dir;
  const fs::path err_file = err_dir.path() / "err";
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent's copies of the child's ends are closed next. While out_pipe[1] stayed open here,
  // the read loop below could not reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    // A program that cannot be started is not an exception: the default result has exit code -1
    // and no output.
    return {};
  }
  std::thread writer([&] {
    std::string_view rest(input);
    while (!rest.empty()) {
      const ssize_t n = ::write(in_pipe[1], rest.data(), rest.size());
      if (n <= 0) break;
      // A pipe may accept part of the data: if 4 of 10 bytes are written, the next round offers
      // the remaining 6.
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(in_pipe[1]);
  });
  CommandResult result;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    result.out.append(buf, static_cast<size_t>(n));
  }
  ::close(out_pipe[0]);
  // The writer uses this function's locals by reference, so it must end before they go out of
  // scope.
  writer.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal gives -1, the same code as a failed start; Process::wait() instead keeps the
  // signal number.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = read_file(err_file);
  return result;
}

// Standard input is /dev/null, so a child that reads it gets end of file at once. Output goes to
// files in logs_, which out() and err() can read while the child still runs.
Process::Process(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (logs_.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, (logs_.path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // A session of its own: the tests stop these processes, and a stopped
  // member of a process group that the kernel finds orphaned (when some
  // process of the test run's group ends) is sent SIGHUP.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv.at(0));
}

Process::~Process() {
  // A set exit_ means wait() has already reaped the child. Its process id may since belong to
  // another process, so it must not be signalled.
  if (exit_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

// Polls every 10 ms and checks the child before the clock, so a zero limit still makes one check.
// The result is kept, because a child can be reaped only once; later calls return it directly. A
// child killed by signal 9 gives 128 + 9 = 137.
std::optional<int> Process::wait(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!exit_) {
    int status = 0;
    // Without WUNTRACED, a child that is merely stopped counts as still running.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exit_;
}

std::string Process::out() const { return read_file(logs_.path() / "out"); }
std::string Process::err() const { return read_file(logs_.path() / "err"); }

char process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // "PID (COMM) S ...": the command name may hold spaces and parentheses.
  const auto close = stat.rfind(')');
  // The file of a vanished process reads as empty, so no parenthesis is found and the result is 0.
  // Otherwise the state letter is two characters on, past the parenthesis and a space.
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

bool wait_stopped(pid_t pid, std::chrono::milliseconds limit) {
  // A traced process also shows 't' for a moment at every system call its
  // tracer looks at; only a stop that lasts is the one asked for.
  constexpr auto kSteady = std::chrono::milliseconds(300);
  const auto until = std::chrono::steady_clock::now() + limit;
  // Start of the current unbroken stop; empty while the process is seen in some other state.
  std::optional<std::chrono::steady_clock::time_point> since;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const char state = process_state(pid);
    if (state == 'T' || state == 't') {
      if (!since) since = now;
      // The steady period counts against the limit. With a limit of 1000 ms, a stop first seen at
      // 800 ms has lasted only 200 ms at the deadline, and the answer is false.
      if (now - *since >= kSteady) return true;
    } else {
      since.reset();
    }
    // A process that is gone or a zombie can no longer stop, so waiting ends early. The deadline
    // is tested after the success check, so a stop that becomes long enough in the last round
    // still counts.
    if (state == 0 || state == 'Z' || now >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The old value is copied before the change, since setenv() may invalidate the pointer from
// getenv(). had_ tells a variable that was unset from one that was empty, so the destructor
// restores the right one of the two.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// A file that cannot be opened gives an empty string and no error. StderrCapture::take(),
// process_state() and the port check in FakePlatform depend on that.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

const TestCa& test_ca() {
  // Declared before ca so that the directory exists when the generator runs; it stays until the
  // process exits. If the generator fails, the exception leaves ca uninitialised and the next call
  // tries again.
  static TempDir dir;
  static TestCa ca = [] {
    auto r = run_command(
        {(support_dir() / "make-test-ca").string(), dir.path().string(), "127.0.0.1", "localhost"});
    if (r.exit_code != 0) throw std::runtime_error("make-test-ca failed");
    return TestCa{dir.path() / "ca.crt", dir.path() / "server.crt", dir.path() / "server.key"};
  }();
  return ca;
}

namespace {

// Held as a function-local static, so the global setup runs once for each constructor that has
// one, before that object makes a curl handle.
struct CurlInit {
  CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// libcurl may deliver one response in several pieces, hence the append. Returning any other count
// than it passed in would abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

}  // namespace

FakePlatform::FakePlatform() {
  static CurlInit init;
  const auto& ca = test_ca();
  const fs::path ready = dir_.path() / "ready";
  const std::string script = (support_dir() / "fake_platform.py").string();
  // Port 0 lets the system choose a free port, so servers of parallel tests do not collide; the
  // ready file carries the number back.
  std::vector<std::string> argv = {
      "python3", script,           "--host", "127.0.0.1",     "--port",       "0",
      "--cert",  ca.cert.string(), "--key",  ca.key.string(), "--ready-file", ready.string()};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid_, "python3", &actions, nullptr, args.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    throw std::runtime_error("cannot start fake_platform.py");
  }
  posix_spawn_file_actions_destroy(&actions);
  // Waits at most 400 times 25 ms, about 10 seconds. If the file is still missing or empty after
  // that, atoi() gives 0 and the constructor throws.
  for (int i = 0; i < 400 && !fs::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  const int port = std::atoi(read_file(ready).c_str());
  if (port <= 0) throw std::runtime_error("fake_platform.py did not come up");
  origin_ = "https://127.0.0.1:" + std::to_string(port);
  ca_ = ca.ca;
}

// pid_ keeps its value of -1, which tells the destructor that the server is not this object's to
// stop.
FakePlatform::FakePlatform(std::string origin, fs::path ca) : origin_(std::move(origin)), ca_(std::move(ca)) {
  static CurlInit init;
}

FakePlatform::~FakePlatform() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
  // The test also matters because kill() with -1 would signal every process the user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

shared_signin::ClientSettings FakePlatform::settings() const {
  // Starting from the production settings keeps everything but the origin and CA the same as in
  // the real client.
  auto s = shared_signin::production_client_settings();
  s.origin = origin();
  s.ca_bundle = ca_.string();
  return s;
}

std::string FakePlatform::control(const std::string& method, const std::string& path,
                                  const std::string& body) {
  if (!curl_) curl_ = curl_easy_init();
  CURL* c = static_cast<CURL*>(curl_);
  // The reset clears the last call's options, such as a POST body or the pointer to its output
  // string, which no longer exists. Open connections survive it and are reused.
  curl_easy_reset(c);
  std::string out;
  const std::string url = origin() + "/__control" + path;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, ca_.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  if (method == "POST") {
    // libcurl does not copy this buffer; body outlives the transfer, which is finished before the
    // function returns.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  const CURLcode rc = curl_easy_perform(c);
  // Only a failed transfer throws; a response with an HTTP error status is returned like any
  // other.
  if (rc != CURLE_OK)
    throw std::runtime_error(std::string("fake platform control: ") + curl_easy_strerror(rc));
  return out;
}

void FakePlatform::script(const nlohmann::json& script) {
  control("POST", "/script", script.dump());
  control("POST", "/reset");
}

nlohmann::json FakePlatform::requests() { return nlohmann::json::parse(control("GET", "/requests")); }
nlohmann::json FakePlatform::stats() { return nlohmann::json::parse(control("GET", "/stats")); }

FakePlatform attach_platform() {
  const char* ca = std::getenv("FAKE_PLATFORM_CA");
  if (!ca) throw std::runtime_error("run under with-platform");
  // The class can be neither copied nor moved, so the temporary must be returned directly and is
  // built in the caller's object.
  return FakePlatform(std::string(tovak::build::WEB_ORIGIN), ca);
}

shared_signin::ClientSettings unreachable_settings() {
  // A port that was free a moment ago: bind, read the number, close.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port makes bind() choose a free one, which getsockname() then reports in network
  // byte order.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  auto s = shared_signin::production_client_settings();
  s.origin = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  s.ca_bundle = test_ca().ca.string();
  return s;
}

// Headers are recorded as [name, value] pairs, and the first match wins. A missing header and an
// empty one both give an empty string; has_header() tells them apart.
std::string header(const nlohmann::json& request, const std::string& name) {
  for (const auto& h : request.at("headers")) {
    if (strcasecmp(h.at(0).get<std::string>().c_str(), name.c_str()) == 0) return h.at(1).get<std::string>();
  }
  return "";
}

bool has_header(const nlohmann::json& request, const std::string& name) {
  for (const auto& h : request.at("headers")) {
    if (strcasecmp(h.at(0).get<std::string>().c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

void plant_stale_lock(const fs::path& dir) {
  fs::create_directories(dir);
  write_file(dir / "device.lock", "99999\n");
  // Access and modification time, both 60 seconds back. This has to follow write_file(), which
  // would set the modification time to now again.
  struct timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "device.lock").c_str(), old, 0), 0);
}

::testing::AssertionResult store_record(const std::string& user, const std::string& refresh_token) {
  auto record = shared_signin::make_record(user, refresh_token);
  if (!record) return ::testing::AssertionFailure() << "cannot make a record of " << user;
  auto saved = shared_signin::save_record(shared_signin::shared_vault(), shared_signin::record_json(*record));
  if (!saved) return ::testing::AssertionFailure() << "cannot save the record: " << saved.error();
  return ::testing::AssertionSuccess();
}

int keyring_items() {
  const auto r = run_command({"secret-tool", "search", "--all", "service", "ir.tovak.desktop.signin"});
  int n = 0;
  // Each listed item has one label line. Stepping one character past a match keeps find() from
  // returning it again.
  for (std::size_t at = 0; (at = r.out.find("label = ", at)) != std::string::npos; ++at) ++n;
  return n;
}

void clear_keyring() { run_command({"secret-tool", "clear", "service", "ir.tovak.desktop.signin"}); }

// The secret goes in on standard input, with no newline added. The attributes in extra are name
// and value pairs; passing an empty list stores an item without a target, which lookup_with_tool()
// does not match.
bool store_with_tool(const std::string& secret, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {
      "secret-tool", "store", "--label=peer", "service", "ir.tovak.desktop.signin", "username", "shared"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return run_command(argv, secret).exit_code == 0;
}

std::string lookup_with_tool() {
  return run_command({"secret-tool", "lookup", "service", "ir.tovak.desktop.signin", "username", "shared",
                      "target", "default"})
      .out;
}

}  // namespace signin_test
