// The shared-session start against the device lock, under with-platform
// (the production host names lead to the fake platform) and with-keyring.
#include "build_settings.h"
#include "shared-signin/device.h"
#include "shared-signin/handle.h"
#include "signin/session_hooks.h"
#include "startup.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SessionStart : public testing::Test {
 protected:
  void SetUp() override {
    tovak::configure_signin();  // as main does first
    signin_test::clear_keyring();
    ASSERT_TRUE(signin_test::store_record("start-user", "stored-refresh-0123"));
  }
  void TearDown() override { signin_test::clear_keyring(); }

  // Refresh and ticket, each answering as `pace` says.
  void script(const nlohmann::json& pace) {
    auto refresh = pace, ticket = pace;
    refresh["json"] = {{"token", "new-access"}, {"refreshToken", "new-refresh-0123456"}};
    ticket["json"] = {{"ticket", "ticket-0123456789"}};
    platform_.script({{"routes", {{"/api/auth/refresh", refresh}, {"/api/sso/ticket", ticket}}}});
  }

  std::string start() { return tovak::start_shared_session(std::string(tovak::build::PANEL_URL)); }

  signin_test::FakePlatform platform_ = signin_test::attach_platform();
  signin_test::TempDir tmp_;
  const fs::path dir_ = tmp_.path() / "signin";
  signin_test::ScopedEnv env_{"TOVAK_SIGNIN_DIR", dir_.c_str()};
  signin_test::ScopedEnv on_{"TOVAK_SHARED_SIGNIN", nullptr};
};

TEST_F(SessionStart, RemovesTheStaleLockOfACrashedShellAndGoesOn) {
  script(nlohmann::json::object());
  ASSERT_NO_FATAL_FAILURE(signin_test::plant_stale_lock(dir_));
  signin_test::StderrCapture capture;
  const std::string address = start();
  EXPECT_EQ(capture.take(), "[tovak-signin] start: shared session \xE2\x86\x92 ticket hand-off\n");
  EXPECT_NE(address, tovak::build::PANEL_URL);
  EXPECT_FALSE(fs::exists(dir_ / "device.lock"));
}

// Both calls answer their head after 7.5 s and their body 7.5 s later: the
// start holds the lock for about 30 s, past the stale age, and a contender
// that comes after 21 s still finds it held.
TEST_F(SessionStart, SlowPlatformKeepsTheLockHeld) {
  script({{"delay_head", 7.5}, {"stall_after", 0}, {"stall", 7.5}});
  const auto began = std::chrono::steady_clock::now();
  auto address = std::async(std::launch::async, [this] {
    signin_test::StderrCapture capture;
    start();
    return capture.take();
  });
  std::this_thread::sleep_until(began + 21s);
  auto contender = shared_signin::acquire_device_lock(dir_, shared_signin::LOCK_TIMEOUT);
  EXPECT_FALSE(contender) << "the start's lock was taken over";
  EXPECT_EQ(address.get(), "[tovak-signin] start: shared session \xE2\x86\x92 ticket hand-off\n");
  EXPECT_GT(std::chrono::steady_clock::now() - began, 28s) << "the calls were not slow";
  EXPECT_FALSE(fs::exists(dir_ / "device.lock"));
}

// Where the HTTP library cannot be loaded, the refresh counts as not sent:
// the start falls back as offline and writes its one line, nothing more.
TEST_F(SessionStart, WithoutTheHttpLibraryWritesOnlyItsLine) {
  signin_test::ScopedEnv loader("LD_LIBRARY_PATH", NO_CURL_DIR);
  const auto r = signin_test::run_command({START_HELPER});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string(tovak::build::PANEL_URL) + "\n");
  EXPECT_EQ(r.err, "[tovak-signin] start: own sign-in (offline)\n");
  EXPECT_FALSE(fs::exists(dir_ / "device.lock"));
}

}  // namespace
