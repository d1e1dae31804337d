// Runs under tests/support/with-platform and with-keyring: the production
// client and operations reach https://web.tovak.ir, which is the fake
// platform there.
#include "build_settings.h"
#include "shared-signin/handle.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(ProductionClient, ReachesTheOriginWithItsSettings) {
  const auto settings = shared_signin::production_client_settings();
  EXPECT_EQ(settings.origin, tovak::build::WEB_ORIGIN);
  // No CA bundle of its own: the production settings leave this empty, whereas a test that points
  // a client at another origin fills both fields in.
  EXPECT_FALSE(settings.ca_bundle);
  auto platform = signin_test::attach_platform();
  platform.script({{"routes", {{"/api/auth/refresh", {{"json", {{"token", "a"}, {"refreshToken", "b"}}}}}}}});
  auto pair = shared_signin::auth_refresh(shared_signin::signin_client(), "refresh-0123456789");
  // Fatal on failure, because the next check dereferences the pair.
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->refresh_token, "b");
  const auto requests = platform.requests();
  // Exactly one request, so a retry or an extra call fails here, and requests[0] below is sure to
  // exist.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(signin_test::header(requests[0], "Host"), "web.tovak.ir");
  EXPECT_EQ(signin_test::header(requests[0], "User-Agent"), "TovakDesktop-Signin/0.1.0");
}

TEST(ProductionOperations, MintThenForget) {
  auto platform = signin_test::attach_platform();
  // The id and refresh token must satisfy the record's own rules (at least 16 token characters;
  // this one has 20), or mint would have nothing valid to store.
  platform.script(
      {{"routes",
        {{"/api/sso/ticket", {{"json", {{"ticket", "ticket-0123456789"}}}}},
         {"/api/sso/client-session",
          {{"json", {{"user", {{"id", "u-7"}}}, {"token", "t"}, {"refreshToken", "minted-refresh-token"}}}}},
         {"/api/auth/logout", {{"json", json::object()}}}}}});
  signin_test::TempDir tmp;
  signin_test::StderrCapture capture;
  auto minted = shared_signin::mint(tmp.path(), "access");
  ASSERT_TRUE(minted);
  auto handle = shared_signin::make_handle(tmp.path());
  // Read through a separate handle, so the record comes from the store and not from mint's result.
  auto loaded = shared_signin::load_record(handle);
  ASSERT_TRUE(std::holds_alternative<shared_signin::SharedRecord>(loaded));
  EXPECT_EQ(std::get<shared_signin::SharedRecord>(loaded).user_id(), "u-7");
  auto forgotten = shared_signin::forget(tmp.path());
  ASSERT_TRUE(forgotten);
  EXPECT_TRUE(*forgotten);
  // Compares the whole of stderr since the capture began, so an additional log line or another
  // order fails.
  EXPECT_EQ(capture.take(),
            "[tovak-signin] mint: shared record written\n[tovak-signin] forget: record removed\n");
  const auto requests = platform.requests();
  ASSERT_EQ(requests.size(), 3u);
  // forget is given only the directory, so this token must have come from the stored record. The
  // body is compared as text, which pins the key order too.
  EXPECT_EQ(requests[2]["body"], R"({"everywhere":true,"refreshToken":"minted-refresh-token"})");
}

}  // namespace
