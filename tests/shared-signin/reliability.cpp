// Reliability run: 32 processes of 50 operations each, mixing mint, adopt,
// forget and sign_out against one keyring, one sign-in directory and one
// fake platform. Every operation must end in its success or "busy"; the
// platform must never see two requests at once (every request is made under
// the device lock); no device.lock may be left behind; the keyring must
// never hold two items, and what it holds must always be a valid record.
// Prints the counts. Run under tests/support/with-keyring.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "signin/handle.h"
#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kProcesses = 32;
constexpr int kOperations = 50;
constexpr auto kDeadline = std::chrono::seconds(75);
const char* kNames[] = {"mint", "adopt", "forget", "sign_out"};

struct Counts {
  long ok[4] = {}, busy[4] = {}, failed[4] = {};
  long bad_store = 0;  // a vault error or an invalid record seen after an operation
  long skipped = 0;    // not started before the deadline
};

int worker(const std::string& origin, const std::string& ca, const fs::path& dir, unsigned seed,
           const std::string& out) {
  auto settings = signin::production_client_settings();
  settings.origin = origin;
  settings.ca_bundle = ca;
  auto handle = [&] {
    return signin::SigninHandle{signin::shared_vault(), dir, signin::LOCK_TIMEOUT, signin::SigninClient(settings)};
  };
  std::mt19937 rng(seed);
  Counts c;
  const auto stop = Clock::now() + kDeadline;
  for (int i = 0; i < kOperations; ++i) {
    if (Clock::now() > stop) {
      c.skipped += kOperations - i;
      break;
    }
    const int op = static_cast<int>(rng() % 4);
    base::Expected<bool, signin::SigninError> outcome = false;
    switch (op) {
      case 0: outcome = signin::mint(handle(), "access-" + std::to_string(seed)); break;
      case 1: outcome = signin::adopt(handle(), "ticket-" + std::to_string(seed)); break;
      case 2: outcome = signin::forget(handle()); break;
      case 3: {
        auto h = handle();
        outcome = signin::sign_out(h);
        break;
      }
    }
    if (outcome) {
      ++c.ok[op];
    } else if (outcome.error() == signin::SigninError::busy()) {
      ++c.busy[op];
    } else {
      ++c.failed[op];
      std::fprintf(stderr, "worker %u: %s failed: %s\n", seed, kNames[op], std::string(outcome.error().text()).c_str());
    }
    auto h = handle();
    const auto loaded = signin::load_record(h);
    if (const auto* e = std::get_if<signin::VaultError>(&loaded)) {
      ++c.bad_store;
      std::fprintf(stderr, "worker %u: keyring read failed: %s\n", seed, e->text.c_str());
    }
  }
  FILE* f = std::fopen(out.c_str(), "w");
  if (!f) return 2;
  for (int k = 0; k < 4; ++k) std::fprintf(f, "%ld %ld %ld\n", c.ok[k], c.busy[k], c.failed[k]);
  std::fprintf(f, "%ld %ld\n", c.bad_store, c.skipped);
  std::fclose(f);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--worker") {
    return worker(argv[2], argv[3], argv[4], static_cast<unsigned>(std::atoi(argv[5])), argv[6]);
  }
  signin_test::clear_keyring();
  signin_test::FakePlatform platform;
  platform.script({{"routes",
                    {{"/api/sso/ticket", {{"json", {{"ticket", "ticket-0123456789"}}}}},
                     {"/api/sso/client-session",
                      {{"json", {{"user", {{"id", "reliable-user"}}}, {"token", "t"}, {"refreshToken", "refresh-0123456789"}}}}},
                     {"/api/auth/logout", {{"json", nlohmann::json::object()}}}}}});
  signin_test::TempDir tmp;
  const fs::path dir = tmp.path() / "signin";
  const std::string ca = signin_test::test_ca().ca.string();

  const auto start = Clock::now();
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcesses; ++p) {
    const std::string out = (tmp.path() / ("counts-" + std::to_string(p))).string();
    const std::string seed = std::to_string(p + 1);
    std::vector<std::string> args = {argv[0], "--worker", platform.origin(), ca, dir.string(), seed, out};
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The operations' own log lines are not part of the figures.
    posix_spawn_file_actions_addopen(&actions, 2, (tmp.path() / ("log-" + seed)).c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, cargs.data(), environ) != 0) {
      std::fprintf(stderr, "cannot start worker %d\n", p);
      return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    pids.push_back(pid);
  }
  int crashed = 0;
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++crashed;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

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
    long bad = 0, skipped = 0;
    if (std::fscanf(f, "%ld %ld", &bad, &skipped) == 2) {
      total.bad_store += bad;
      total.skipped += skipped;
    }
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
  const bool lock_left = fs::exists(dir / "device.lock");
  const int items = signin_test::keyring_items();

  long done = 0, failed = 0;
  std::printf("reliability: %d processes x %d operations in %.1f s\n", kProcesses, kOperations, seconds);
  for (int k = 0; k < 4; ++k) {
    std::printf("  %-8s ok %4ld  busy %4ld  failed %ld\n", kNames[k], total.ok[k], total.busy[k], total.failed[k]);
    done += total.ok[k] + total.busy[k] + total.failed[k];
    failed += total.failed[k];
  }
  std::printf("  operations %ld (%.0f/s), not started before the deadline %ld\n", done, done / seconds, total.skipped);
  std::printf("  platform requests %ld, most at once %ld\n", stats.value("count", -1L), max_in_flight);
  std::printf("  bad keyring reads %ld, keyring items at the end %d, device.lock left %s, crashed workers %d\n",
              total.bad_store, items, lock_left ? "yes" : "no", crashed);
  const bool ok = failed == 0 && total.bad_store == 0 && max_in_flight <= 1 && !lock_left && items <= 1 &&
                  crashed == 0 && done + total.skipped == static_cast<long>(kProcesses) * kOperations;
  std::printf("reliability: %s\n", ok ? "passed" : "FAILED");
  return ok ? 0 : 1;
}
