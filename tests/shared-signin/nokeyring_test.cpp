// Runs under `tests/support/with-keyring --no-daemon`: a session bus on which
// no Secret Service is running and none can be started.
#include <gtest/gtest.h>

#include <variant>

#include "signin/handle.h"
#include "test_support.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(NoKeyring, EveryVaultCallFails) {
  auto handle = signin::make_handle("/nonexistent");
  const auto outcome = signin::load_record(handle);
  ASSERT_TRUE(std::holds_alternative<signin::VaultError>(outcome));
  EXPECT_FALSE(std::get<signin::VaultError>(outcome).text.empty());
  const auto record = signin::make_record("u", "abcdefghijklmnop");
  auto saved = signin::save_record(signin::shared_vault(), signin::record_json(*record));
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_FALSE(signin::delete_record(signin::shared_vault()));
}

TEST(NoKeyring, OperationsAnswerNoVault) {
  signin_test::TempDir tmp;
  signin_test::FakePlatform platform;
  platform.script(
      {{"routes",
        {{"/api/sso/client-session",
          {{"json", {{"user", {{"id", "u"}}}, {"token", "t"}, {"refreshToken", "abcdefghijklmnop"}}}}}}}});
  auto handle = [&] {
    return signin::SigninHandle{signin::shared_vault(), tmp.path(), signin::LOCK_TIMEOUT, platform.client()};
  };
  {
    auto h = handle();
    auto outcome = signin::sign_out(h);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), signin::SigninError::no_vault());
    EXPECT_FALSE(fs::exists(tmp.path() / "signed-out-at")) << "the marker is left alone";
    EXPECT_FALSE(fs::exists(tmp.path() / "device.lock"));
  }
  {
    signin_test::StderrCapture capture;
    EXPECT_FALSE(signin::forget(handle()));
    EXPECT_EQ(capture.take(), "[tovak-signin] forget: no-vault\n");
  }
  {
    signin_test::StderrCapture capture;
    EXPECT_FALSE(signin::adopt(handle(), "ticket"));
    EXPECT_EQ(capture.take(), "[tovak-signin] adopt: no-vault\n");
  }
  EXPECT_EQ(platform.requests().size(), 1u) << "only adopt's client-session call";
}

}  // namespace
