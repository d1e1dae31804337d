// Reliability run: 12 processes mixing mint, adopt, forget and sign_out for
// about 90 s against one keyring, one sign-in directory and one fake
// platform, while the run does what hurts the device lock:
// - it kills the lock's holder with SIGKILL twice, so that the others meet a
//   dead holder's lock and take it over all at once, each pausing a little
//   between judging it stale and removing it;
// - for about 30 s the platform answers every call's head after 7.5 s and
//   its body 7.5 s later, so that a holder keeps the lock longer than the
//   stale age.
// Every worker logs when it takes and gives back the lock, and the run
// asserts that no two were ever inside at once; that every operation ended
// in its success or "busy"; that the platform never saw two requests at
// once (every request is made under the lock); that no lock is left once
// all have ended and the stale age has passed; that the keyring never held
// two items, and what it held was always a valid record. Prints its
// figures. Run under tests/support/with-keyring.
#include "shared-signin/handle.h"
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kProcesses = 12;
constexpr auto kRunFor = 90s;  // no operation starts later than this
// When the run kills the lock's holder, and when the platform is slow.
constexpr std::chrono::seconds kKillAt[] = {3s, 62s};
constexpr auto kSlowFrom = 26s, kSlowUntil = 58s;
const char* kNames[] = {"mint", "adopt", "forget", "sign_out"};

std::int64_t mono_ns() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Lines "A|R|T|K PID NS" in one file that all processes append to: the lock
// taken, given back, a stale one removed, its holder killed.
int g_events = -1;
std::mt19937 g_rng;

void log_event(char what, pid_t pid) {
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%c %d %lld\n", what, static_cast<int>(pid),
                              static_cast<long long>(mono_ns()));
  (void)!::write(g_events, line, static_cast<std::size_t>(n));  // O_APPEND: one line, whole
}

void on_acquired() { log_event('A', ::getpid()); }
void on_releasing() { log_event('R', ::getpid()); }
void on_stale_removed() { log_event('T', ::getpid()); }
// Widens the window in which contenders race for a dead holder's lock.
void pause_before_removal() { std::this_thread::sleep_for(std::chrono::milliseconds(g_rng() % 60)); }

struct Counts {
  long ok[4] = {}, busy[4] = {}, failed[4] = {};
  long bad_store = 0;  // a vault error seen after an operation
};

int worker(const std::string& origin, const std::string& ca, const fs::path& dir, unsigned seed,
           const std::string& events, const std::string& out) {
  g_events = ::open(events.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (g_events < 0) return 2;
  g_rng.seed(seed);
  shared_signin::LockHooks hooks;
  hooks.acquired = on_acquired;
  hooks.releasing = on_releasing;
  hooks.stale_removed = on_stale_removed;
  hooks.before_stale_removal = pause_before_removal;
  shared_signin::set_lock_hooks_for_testing(hooks);

  auto settings = shared_signin::production_client_settings();
  settings.origin = origin;
  settings.ca_bundle = ca;
  auto handle = [&] {
    return shared_signin::SigninHandle{shared_signin::shared_vault(), dir, shared_signin::LOCK_TIMEOUT,
                                       shared_signin::SigninClient(settings)};
  };
  std::mt19937 rng(seed);
  Counts c;
  const auto stop = Clock::now() + kRunFor;
  while (Clock::now() < stop) {
    const int op = static_cast<int>(rng() % 4);
    base::Expected<bool, shared_signin::SigninError> outcome = false;
    switch (op) {
      case 0:
        outcome = shared_signin::mint(handle(), "access-" + std::to_string(seed));
        break;
      case 1:
        outcome = shared_signin::adopt(handle(), "ticket-" + std::to_string(seed));
        break;
      case 2:
        outcome = shared_signin::forget(handle());
        break;
      case 3: {
        auto h = handle();
        outcome = shared_signin::sign_out(h);
        break;
      }
    }
    if (outcome) {
      ++c.ok[op];
    } else if (outcome.error() == shared_signin::SigninError::busy()) {
      ++c.busy[op];
    } else {
      ++c.failed[op];
      std::fprintf(stderr, "worker %u: %s failed: %s\n", seed, kNames[op],
                   std::string(outcome.error().text()).c_str());
    }
    auto h = handle();
    const auto loaded = shared_signin::load_record(h);
    if (const auto* e = std::get_if<shared_signin::VaultError>(&loaded)) {
      ++c.bad_store;
      std::fprintf(stderr, "worker %u: keyring read failed: %s\n", seed, e->text.c_str());
    }
  }
  FILE* f = std::fopen(out.c_str(), "w");
  if (!f) return 2;
  for (int k = 0; k < 4; ++k) std::fprintf(f, "%ld %ld %ld\n", c.ok[k], c.busy[k], c.failed[k]);
  std::fprintf(f, "%ld\n", c.bad_store);
  std::fclose(f);
  return 0;
}

nlohmann::json platform_script(bool slow) {
  // The logout's body is never read: its caller goes on once the head has
  // come, so a slow body would keep the server busy after the lock is given
  // back and count as a second request at once.
  auto reply = [slow](nlohmann::json body, bool body_read = true) {
    nlohmann::json r = {{"json", std::move(body)}};
    if (slow) {
      r["delay_head"] = 7.5;
      if (body_read) {
        r["stall_after"] = 0;
        r["stall"] = 7.5;
      }
    } else {
      r["delay_head"] = 0.05;  // a hold lasts a little while
    }
    return r;
  };
  return {{"routes",
           {{"/api/sso/ticket", reply({{"ticket", "ticket-0123456789"}})},
            {"/api/sso/client-session", reply({{"user", {{"id", "reliable-user"}}},
                                               {"token", "t"},
                                               {"refreshToken", "refresh-0123456789"}})},
            {"/api/auth/logout", reply(nlohmann::json::object(), false)}}}};
}

struct Event {
  std::int64_t ns;
  char what;
  pid_t pid;
};

std::vector<Event> read_events(const fs::path& file) {
  std::vector<Event> events;
  std::ifstream in(file);
  char what = 0;
  long pid = 0;
  long long ns = 0;
  while (in >> what >> pid >> ns) events.push_back({ns, what, static_cast<pid_t>(pid)});
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.ns < b.ns; });
  return events;
}

pid_t lock_holder(const fs::path& lock) {
  std::ifstream in(lock);
  long pid = 0;
  return in >> pid ? static_cast<pid_t>(pid) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::string(argv[1]) == "--worker") {
    return worker(argv[2], argv[3], argv[4], static_cast<unsigned>(std::atoi(argv[5])), argv[6], argv[7]);
  }
  signin_test::clear_keyring();
  signin_test::FakePlatform platform;
  platform.script(platform_script(false));
  signin_test::TempDir tmp;
  const fs::path dir = tmp.path() / "signin";
  const fs::path events_file = tmp.path() / "events";
  signin_test::write_file(events_file, "");
  const std::string ca = signin_test::test_ca().ca.string();

  const auto start = Clock::now();
  std::set<pid_t> running;
  for (int p = 0; p < kProcesses; ++p) {
    const std::string out = (tmp.path() / ("counts-" + std::to_string(p))).string();
    const std::string seed = std::to_string(p + 1);
    std::vector<std::string> args = {argv[0],      "--worker", platform.origin(),    ca,
                                     dir.string(), seed,       events_file.string(), out};
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The operations' own log lines are not part of the figures.
    posix_spawn_file_actions_addopen(&actions, 2, (tmp.path() / ("log-" + seed)).c_str(), O_WRONLY | O_CREAT,
                                     0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, cargs.data(), environ) != 0) {
      std::fprintf(stderr, "cannot start worker %d\n", p);
      return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    running.insert(pid);
  }

  // Watch, kill and switch the platform's pace until every worker has ended.
  int crashed = 0, kills = 0, max_items = 0, bad_secrets = 0, samples = 0;
  std::set<pid_t> killed;
  bool slow = false;
  auto next_sample = start;
  int g = ::open(events_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  g_events = g;
  while (!running.empty()) {
    const auto t = Clock::now() - start;
    for (pid_t pid : std::set<pid_t>(running)) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        running.erase(pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++crashed;
      }
    }
    if (kills < static_cast<int>(std::size(kKillAt)) && t >= kKillAt[kills]) {
      const pid_t holder = lock_holder(dir / "device.lock");
      if (running.count(holder)) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        log_event('K', holder);  // after its death: the hold ends no earlier
        running.erase(holder);
        killed.insert(holder);
        ++kills;
      }
    }
    const bool want_slow = t >= kSlowFrom && t < kSlowUntil;
    if (want_slow != slow) {
      slow = want_slow;
      platform.script(platform_script(slow));
    }
    if (Clock::now() >= next_sample) {
      next_sample += 1s;
      ++samples;
      max_items = std::max(max_items, signin_test::keyring_items());
      const std::string secret = signin_test::lookup_with_tool();
      if (!secret.empty() && !shared_signin::decode_record(secret)) {
        ++bad_secrets;
        std::printf("  invalid record in the keyring: %s\n", secret.c_str());
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  const auto all_ended = Clock::now();
  const double seconds = std::chrono::duration<double>(all_ended - start).count();

  // A lock left by a killed holder must be stale once the stale age has
  // passed, and be taken over; a fresh one would be a holder still alive.
  std::string lock_left = "no";
  bool lock_ok = true;
  if (fs::exists(dir / "device.lock")) {
    std::this_thread::sleep_until(all_ended + shared_signin::STALE_LOCK_AGE + 1s);
    auto lock = shared_signin::acquire_device_lock(dir, 0s);
    lock_ok = lock.has_value();
    lock_left = lock_ok ? "stale, taken over" : "FRESH";
  }
  ::close(g);

  // Never two holders: every A must come after the previous holder's R or K.
  const auto events = read_events(events_file);
  long overlaps = 0, takeovers = 0, acquisitions = 0;
  std::int64_t longest_hold = 0;
  pid_t inside = -1;
  std::int64_t since = 0;
  std::map<pid_t, char> last;
  int kills_holding = 0;
  for (const auto& e : events) {
    switch (e.what) {
      case 'A':
        ++acquisitions;
        if (inside != -1) {
          ++overlaps;
          std::printf("  two holders: %d took the lock while %d held it\n", e.pid, inside);
        }
        inside = e.pid;
        since = e.ns;
        break;
      case 'T':
        ++takeovers;
        break;
      case 'K':
        if (last[e.pid] == 'A') ++kills_holding;
        [[fallthrough]];
      case 'R':
        if (inside == e.pid) {
          longest_hold = std::max(longest_hold, e.ns - since);
          inside = -1;
        }
        break;
    }
    if (e.what != 'T') last[e.pid] = e.what;
  }

  Counts total;
  for (int p = 0; p < kProcesses; ++p) {
    FILE* f = std::fopen((tmp.path() / ("counts-" + std::to_string(p))).c_str(), "r");
    if (!f) continue;
    for (int k = 0; k < 4; ++k) {
      long ok = 0, busy = 0, failed = 0;
      if (std::fscanf(f, "%ld %ld %ld", &ok, &busy, &failed) == 3) {
        total.ok[k] += ok;
        total.busy[k] += busy;
        total.failed[k] += failed;
      }
    }
    long bad = 0;
    if (std::fscanf(f, "%ld", &bad) == 1) total.bad_store += bad;
    std::fclose(f);
  }
  // Whatever went wrong in a worker, as it said so.
  for (int p = 1; p <= kProcesses; ++p) {
    std::ifstream log(tmp.path() / ("log-" + std::to_string(p)));
    for (std::string line; std::getline(log, line);) {
      if (line.rfind("worker ", 0) == 0) std::printf("  %s\n", line.c_str());
    }
  }
  const auto stats = platform.stats();
  const long max_in_flight = stats.value("max_in_flight", -1L);
  const int items = signin_test::keyring_items();
  max_items = std::max(max_items, items);

  long done = 0, failed = 0;
  std::printf("reliability: %d processes for %.0f s, done in %.1f s\n", kProcesses,
              std::chrono::duration<double>(kRunFor).count(), seconds);
  for (int k = 0; k < 4; ++k) {
    std::printf("  %-8s ok %4ld  busy %4ld  failed %ld\n", kNames[k], total.ok[k], total.busy[k],
                total.failed[k]);
    done += total.ok[k] + total.busy[k] + total.failed[k];
    failed += total.failed[k];
  }
  std::printf("  operations %ld (%.1f/s), by the %d workers not killed\n", done, done / seconds,
              kProcesses - kills);
  std::printf("  lock taken %ld times, longest hold %.1f s, kills %d (%d while holding), take-overs %ld\n",
              acquisitions, longest_hold / 1e9, kills, kills_holding, takeovers);
  std::printf("  two holders at once %ld, platform requests %ld, most at once %ld\n", overlaps,
              stats.value("count", -1L), max_in_flight);
  std::printf("  keyring: %d samples, most items %d, invalid records %d, bad reads %ld\n", samples, max_items,
              bad_secrets, total.bad_store);
  std::printf("  device.lock left: %s, crashed workers %d\n", lock_left.c_str(), crashed);
  const bool ok = failed == 0 && overlaps == 0 && total.bad_store == 0 && bad_secrets == 0 &&
                  max_in_flight <= 1 && lock_ok && max_items <= 1 && crashed == 0 &&
                  kills == static_cast<int>(std::size(kKillAt));
  std::printf("reliability: %s\n", ok ? "passed" : "FAILED");
  return ok ? 0 : 1;
}
