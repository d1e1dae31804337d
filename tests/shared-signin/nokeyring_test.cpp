// Runs under `tests/support/with-keyring --no-daemon`: a session bus on which
// no Secret Service is running and none can be started.
#include "shared-signin/handle.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(NoKeyring, EveryVaultCallFails) {
  auto handle = shared_signin::make_handle("/nonexistent");
  const auto outcome = shared_signin::load_record(handle);
  ASSERT_TRUE(std::holds_alternative<shared_signin::VaultError>(outcome));
  EXPECT_FALSE(std::get<shared_signin::VaultError>(outcome).text.empty());
  const auto record = shared_signin::make_record("u", "abcdefghijklmnop");
  auto saved = shared_signin::save_record(shared_signin::shared_vault(), shared_signin::record_json(*record));
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_FALSE(shared_signin::delete_record(shared_signin::shared_vault()));
}

TEST(NoKeyring, OperationsAnswerNoVault) {
  signin_test::TempDir tmp;
  signin_test::FakePlatform platform;
  platform.script(
      {{"routes",
        {{"/api/sso/client-session",
          {{"json", {{"user", {{"id", "u"}}}, {"token", "t"}, {"refreshToken", "abcdefghijklmnop"}}}}}}}});
  auto handle = [&] {
    return shared_signin::SigninHandle{shared_signin::shared_vault(), tmp.path(), shared_signin::LOCK_TIMEOUT,
                                       platform.client()};
  };
  {
    auto h = handle();
    auto outcome = shared_signin::sign_out(h);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), shared_signin::SigninError::no_vault());
    EXPECT_FALSE(fs::exists(tmp.path() / "signed-out-at")) << "the marker is left alone";
    EXPECT_FALSE(fs::exists(tmp.path() / "device.lock"));
  }
  {
    signin_test::StderrCapture capture;
    EXPECT_FALSE(shared_signin::forget(handle()));
    EXPECT_EQ(capture.take(), "[tovak-signin] forget: no-vault\n");
  }
  {
    signin_test::StderrCapture capture;
    EXPECT_FALSE(shared_signin::adopt(handle(), "ticket"));
    EXPECT_EQ(capture.take(), "[tovak-signin] adopt: no-vault\n");
  }
  EXPECT_EQ(platform.requests().size(), 1u) << "only adopt's client-session call";
}

}  // namespace
