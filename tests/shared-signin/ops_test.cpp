// sign_out, mint, adopt and forget against a real keyring (run under
// tests/support/with-keyring) and the tests' own fake platform.
#include "shared-signin/handle.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using signin_test::FakePlatform;
using signin_test::read_file;
using signin_test::StderrCapture;
using signin_test::TempDir;
using signin_test::write_file;
namespace fs = std::filesystem;

const std::string kRefresh = "stored-refresh-token";

class Ops : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform_ = new FakePlatform(); }
  static void TearDownTestSuite() {
    delete platform_;
    platform_ = nullptr;
  }
  void SetUp() override {
    signin_test::clear_keyring();
    platform().script({{"routes", json::object()}});
  }
  void TearDown() override { signin_test::clear_keyring(); }

  static FakePlatform& platform() { return *platform_; }
  shared_signin::SigninHandle handle(std::optional<shared_signin::ClientSettings> settings = std::nullopt,
                                     std::chrono::nanoseconds lock_timeout = shared_signin::LOCK_TIMEOUT) {
    return shared_signin::SigninHandle{
        shared_signin::shared_vault(), dir(), lock_timeout,
        shared_signin::SigninClient(settings ? *settings : platform().settings())};
  }
  fs::path dir() const { return tmp_.path() / "signin"; }

  static void store_record(const std::string& user = "stored-user") {
    ASSERT_TRUE(signin_test::store_record(user, kRefresh));
  }
  static std::optional<shared_signin::SharedRecord> stored() {
    auto h = shared_signin::make_handle("/nonexistent");
    auto outcome = shared_signin::load_record(h);
    if (auto* r = std::get_if<shared_signin::SharedRecord>(&outcome)) return *r;
    return std::nullopt;
  }
  void hold_lock() {
    fs::create_directories(dir());
    write_file(dir() / "device.lock", "1\n");
  }
  std::string marker() const {
    std::error_code ec;
    return fs::exists(dir() / "signed-out-at", ec) ? read_file(dir() / "signed-out-at") : "";
  }

  static FakePlatform* platform_;
  TempDir tmp_;
};
FakePlatform* Ops::platform_ = nullptr;

std::string code(const base::Expected<bool, shared_signin::SigninError>& outcome) {
  if (outcome) return *outcome ? "true" : "false";
  return std::string(outcome.error().text());
}

TEST_F(Ops, SignOutWithNothingStoredStillRaisesTheMarker) {
  auto h = handle();
  const auto t0 = shared_signin::now_ms();
  EXPECT_EQ(code(shared_signin::sign_out(h)), "false");
  const auto t1 = shared_signin::now_ms();
  EXPECT_TRUE(fs::is_directory(dir()));
  const auto text = marker();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_GE(std::stoll(text), t0);
  EXPECT_LE(std::stoll(text), t1);
  EXPECT_FALSE(fs::exists(dir() / "device.lock"));
  EXPECT_EQ(platform().requests().size(), 0u);

  const auto first = shared_signin::read_signed_out_at(dir());
  EXPECT_EQ(code(shared_signin::sign_out(h)), "false");
  EXPECT_GE(shared_signin::read_signed_out_at(dir()), first + 1);
}

TEST_F(Ops, SignOutClearsABrokenSecretWithoutLogout) {
  ASSERT_TRUE(signin_test::store_with_tool("{\"v\":2}"));
  auto h = handle();
  EXPECT_EQ(code(shared_signin::sign_out(h)), "false");
  EXPECT_EQ(signin_test::keyring_items(), 0);
  EXPECT_EQ(platform().requests().size(), 0u);
  EXPECT_FALSE(marker().empty());
}

TEST_F(Ops, SignOutLogsOutAndDeletesWhateverThePlatformSays) {
  struct Case {
    const char* name;
    std::optional<json> logout_reply;  // nothing: no platform at all
  };
  const Case cases[] = {
      {"platform unreachable", std::nullopt},
      {"logout answered 500", json{{"status", 500}}},
      {"logout answered 401", json{{"status", 401}}},
      {"logout answered 200", json{{"json", json::object()}}},
  };
  for (const auto& c : cases) {
    store_record();
    if (c.logout_reply) platform().script({{"routes", {{"/api/auth/logout", *c.logout_reply}}}});
    auto h = c.logout_reply ? handle() : handle(signin_test::unreachable_settings());
    const auto before = shared_signin::read_signed_out_at(dir());
    EXPECT_EQ(code(shared_signin::sign_out(h)), "true") << c.name;
    EXPECT_EQ(signin_test::keyring_items(), 0) << c.name;
    EXPECT_GT(shared_signin::read_signed_out_at(dir()), before) << c.name;
    if (c.logout_reply) {
      const auto requests = platform().requests();
      ASSERT_EQ(requests.size(), 1u) << c.name;
      EXPECT_EQ(requests[0]["path"], "/api/auth/logout");
      EXPECT_EQ(requests[0]["body"], "{\"everywhere\":true,\"refreshToken\":\"" + kRefresh + "\"}");
    }
  }
}

// Two items that both match: a peer that created its own at the same moment
// as this client, or one that wrote without a "target". Reads keep refusing
// them; a sign-out must still clear them all, or the user could never recover.
TEST_F(Ops, SignOutClearsDuplicateItems) {
  const std::string other_refresh = "other-refresh-token";
  auto peer = [](const std::string& user, const std::string& refresh, std::vector<std::string> attrs) {
    return signin_test::store_with_tool(json{{"v", 1}, {"user_id", user}, {"refresh_token", refresh}}.dump(),
                                        attrs);
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string answer;
    std::vector<std::string> logged_out;  // refresh tokens, in any order
  };
  const Case cases[] = {
      {"ours and a peer's",
       [&] {
         store_record();
         ASSERT_TRUE(peer("peer-user", other_refresh, {"target", "default", "application", "other-shell"}));
       },
       "true",
       {kRefresh, other_refresh}},
      {"two peers with the same token",
       [&] {
         ASSERT_TRUE(peer("u", kRefresh, {"target", "default", "copy", "1"}));
         ASSERT_TRUE(peer("u", kRefresh, {"target", "default", "copy", "2"}));
       },
       "true",
       {kRefresh}},
      {"two without target",
       [&] {
         ASSERT_TRUE(peer("u", kRefresh, {"copy", "1"}));
         ASSERT_TRUE(peer("u", other_refresh, {"copy", "2"}));
       },
       "true",
       {kRefresh, other_refresh}},
      {"a record and a broken secret",
       [&] {
         store_record();
         ASSERT_TRUE(signin_test::store_with_tool("{\"v\":2}", {"target", "default", "copy", "2"}));
       },
       "true",
       {kRefresh}},
      {"two broken secrets",
       [&] {
         ASSERT_TRUE(signin_test::store_with_tool("{}", {"target", "default", "copy", "1"}));
         ASSERT_TRUE(signin_test::store_with_tool("[]", {"target", "default", "copy", "2"}));
       },
       "false",
       {}},
  };
  for (const auto& c : cases) {
    signin_test::clear_keyring();
    c.make();
    ASSERT_EQ(signin_test::keyring_items(), 2) << c.name;
    ASSERT_TRUE(std::holds_alternative<shared_signin::VaultError>(shared_signin::load_record(handle())))
        << c.name;
    platform().script({{"routes", {{"/api/auth/logout", {{"json", json::object()}}}}}});
    const auto before = shared_signin::read_signed_out_at(dir());
    StderrCapture capture;
    EXPECT_EQ(code(shared_signin::forget(handle())), c.answer) << c.name;
    EXPECT_EQ(capture.take(), "[tovak-signin] forget: " +
                                  std::string(c.answer == "true" ? "record removed" : "no record") + "\n")
        << c.name;
    EXPECT_EQ(signin_test::keyring_items(), 0) << c.name;
    EXPECT_GT(shared_signin::read_signed_out_at(dir()), before) << c.name;
    EXPECT_FALSE(fs::exists(dir() / "device.lock")) << c.name;
    std::multiset<std::string> sent;
    for (const auto& r : platform().requests()) {
      EXPECT_EQ(r["path"], "/api/auth/logout") << c.name;
      sent.insert(json::parse(r["body"].get<std::string>()).at("refreshToken").get<std::string>());
    }
    EXPECT_EQ(sent, std::multiset<std::string>(c.logged_out.begin(), c.logged_out.end())) << c.name;

    // Cleared for good: the next sign-out finds nothing.
    auto h = handle();
    EXPECT_EQ(code(shared_signin::sign_out(h)), "false") << c.name;
  }
}

// Five duplicates with tokens of their own, and a platform that never
// answers a logout: every token is still sent, and the sign-out waits one
// request's deadline for all of them, not one each.
TEST_F(Ops, DuplicateLogoutsShareOneDeadline) {
  platform().script({{"routes", {{"/api/auth/logout", {{"delay_head", 30}}}}}});
  std::multiset<std::string> tokens;
  for (int i = 0; i < 5; ++i) {
    const std::string token = "duplicate-refresh-" + std::to_string(i);
    tokens.insert(token);
    ASSERT_TRUE(
        signin_test::store_with_tool(json{{"v", 1}, {"user_id", "u"}, {"refresh_token", token}}.dump(),
                                     {"target", "default", "copy", std::to_string(i)}));
  }
  auto h = handle();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(code(shared_signin::sign_out(h)), "true");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LE(took, 12s) << std::chrono::duration<double>(took).count() << " s for five logouts";
  std::multiset<std::string> sent;
  for (const auto& r : platform().requests()) {
    EXPECT_EQ(r["path"], "/api/auth/logout");
    sent.insert(json::parse(r["body"].get<std::string>()).at("refreshToken").get<std::string>());
  }
  EXPECT_EQ(sent, tokens);
  EXPECT_EQ(signin_test::keyring_items(), 0);
  EXPECT_GT(shared_signin::read_signed_out_at(dir()), 0);
}

// The marker's temporary file: names planted in the directory (all that a
// writer of this process could pick by its process id) cannot keep the
// marker from rising, and what a writer that died left behind is cleaned up,
// while a file that may be another writer's, just made, is not.
TEST_F(Ops, SignOutRaisesTheMarkerWhateverIsPlanted) {
  fs::create_directories(dir());
  const std::string pid = std::to_string(::getpid());
  for (int n = 0; n < 1000; ++n) write_file(dir() / (".signed-out-at." + pid + "." + std::to_string(n)), "");
  const fs::path leftovers[] = {dir() / ".signed-out-at.leftover", dir() / ".device.lock.leftover"};
  for (const auto& f : leftovers) {
    write_file(f, "1\n");
    struct timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), old, 0), 0);
  }
  write_file(dir() / ".signed-out-at.fresh", "1\n");
  auto h = handle();
  const auto before = shared_signin::now_ms();
  EXPECT_EQ(code(shared_signin::sign_out(h)), "false");
  EXPECT_GE(shared_signin::read_signed_out_at(dir()), before) << "the marker was not raised";
  for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(dir() / ".signed-out-at.fresh"));
}

// A marker that cannot be raised (a directory stands under its name) fails
// the sign-out: it never reports success with the other shells not told.
TEST_F(Ops, SignOutFailsWhenTheMarkerCannotBeRaised) {
  store_record();
  fs::create_directories(dir() / "signed-out-at");
  platform().script({{"routes", {{"/api/auth/logout", {{"json", json::object()}}}}}});
  StderrCapture capture;
  EXPECT_EQ(code(shared_signin::forget(handle())), "busy");
  EXPECT_EQ(capture.take(), "[tovak-signin] forget: busy\n");
  EXPECT_FALSE(fs::exists(dir() / "device.lock"));
}

TEST_F(Ops, SignOutIsBusyWhileAnotherHolds) {
  store_record();
  hold_lock();
  auto h = handle(std::nullopt, 200ms);
  auto outcome = shared_signin::sign_out(h);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), shared_signin::SigninError::busy());
  EXPECT_TRUE(stored());
  EXPECT_EQ(marker(), "");
  EXPECT_EQ(platform().requests().size(), 0u);
  EXPECT_TRUE(fs::exists(dir() / "device.lock")) << "the other holder's lock stays";
}

TEST_F(Ops, SignOutIsBusyWhenTheDirectoryIsUnusable) {
  write_file(tmp_.path() / "signin", "not a directory");
  store_record();
  auto h = handle();
  EXPECT_EQ(code(shared_signin::sign_out(h)), "busy");
  EXPECT_TRUE(stored());
}

struct MintCase {
  const char* name;
  const char* access;
  json routes;
  std::string answer;
  int requests;
  bool written;  // the keyring holds the minted record afterwards
};

json ticket_ok() { return {{"json", {{"ticket", "ticket-0123456789"}}}}; }
json session_ok(const std::string& id = "minted-user", const std::string& refresh = "minted-refresh-token") {
  return {{"json", {{"user", {{"id", id}}}, {"token", "session-access"}, {"refreshToken", refresh}}}};
}

TEST_F(Ops, MintOutcomesAndLogLines) {
  const MintCase cases[] = {
      {"success",
       "access-token",
       {{"/api/sso/ticket", ticket_ok()}, {"/api/sso/client-session", session_ok()}},
       "true",
       2,
       true},
      {"spaces only", " \t\n ", json::object(), "bad-token", 0, false},
      {"empty", "", json::object(), "bad-token", 0, false},
      {"ticket refused", "access-token", {{"/api/sso/ticket", {{"status", 401}}}}, "refused", 1, false},
      {"ticket forbidden", "access-token", {{"/api/sso/ticket", {{"status", 403}}}}, "refused", 1, false},
      {"ticket server error",
       "access-token",
       {{"/api/sso/ticket", {{"status", 500}}}},
       "unavailable",
       1,
       false},
      {"ticket too short",
       "access-token",
       {{"/api/sso/ticket", {{"json", {{"ticket", "short"}}}}}},
       "bad-reply",
       1,
       false},
      {"session refused",
       "access-token",
       {{"/api/sso/ticket", ticket_ok()}, {"/api/sso/client-session", {{"status", 403}}}},
       "refused",
       2,
       false},
      {"session unavailable",
       "access-token",
       {{"/api/sso/ticket", ticket_ok()}, {"/api/sso/client-session", {{"status", 502}}}},
       "unavailable",
       2,
       false},
      {"session not JSON",
       "access-token",
       {{"/api/sso/ticket", ticket_ok()}, {"/api/sso/client-session", {{"body", "<html>"}}}},
       "bad-reply",
       2,
       false},
      {"user id of 65",
       "access-token",
       {{"/api/sso/ticket", ticket_ok()}, {"/api/sso/client-session", session_ok(std::string(65, 'u'))}},
       "no-vault",
       2,
       false},
      {"refresh token with comma",
       "access-token",
       {{"/api/sso/ticket", ticket_ok()}, {"/api/sso/client-session", session_ok("u", "abcdefgh,ijklmnop")}},
       "no-vault",
       2,
       false},
  };
  for (const auto& c : cases) {
    signin_test::clear_keyring();
    fs::remove_all(dir());
    store_record("earlier-user");
    platform().script({{"routes", c.routes}});
    StderrCapture capture;
    auto outcome = shared_signin::mint(handle(), c.access);
    const std::string log = capture.take();
    EXPECT_EQ(code(outcome), c.answer) << c.name;
    EXPECT_EQ(log, "[tovak-signin] mint: " +
                       (c.answer == "true" ? std::string("shared record written") : c.answer) + "\n")
        << c.name;
    EXPECT_EQ(platform().requests().size(), static_cast<size_t>(c.requests)) << c.name;
    auto record = stored();
    ASSERT_TRUE(record) << c.name;
    EXPECT_EQ(record->user_id(), c.written ? "minted-user" : "earlier-user") << c.name;
    if (c.written) {
      EXPECT_EQ(record->refresh_token(), "minted-refresh-token");
    }
    EXPECT_FALSE(fs::exists(dir() / "device.lock")) << c.name;
    EXPECT_EQ(fs::exists(dir()), c.requests > 0) << c.name << ": the lock is taken only after the token test";
    EXPECT_EQ(marker(), "") << c.name << ": mint never touches the marker";
    for (const char* secret :
         {"access-token", "ticket-0123456789", "minted-refresh-token", kRefresh.c_str()}) {
      EXPECT_EQ(log.find(secret), std::string::npos) << c.name << ": a secret in the log";
    }
  }
}

TEST_F(Ops, MintSendsTheAccessTextAsGivenAndTheTicketItGot) {
  platform().script(
      {{"routes", {{"/api/sso/ticket", ticket_ok()}, {"/api/sso/client-session", session_ok()}}}});
  StderrCapture capture;
  EXPECT_EQ(code(shared_signin::mint(handle(), " access-token")), "true");
  const auto requests = platform().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(signin_test::header(requests[0], "Authorization"), "Bearer  access-token");
  EXPECT_EQ(requests[1]["body"], R"({"ticket":"ticket-0123456789"})");
}

TEST_F(Ops, AdoptOutcomesAndLogLines) {
  struct Case {
    const char* name;
    const char* ticket;
    json routes;
    std::string answer;
    int requests;
  };
  const Case cases[] = {
      {"success", " page-ticket ", {{"/api/sso/client-session", session_ok()}}, "true", 1},
      {"spaces only", "   ", json::object(), "bad-ticket", 0},
      {"refused", "page-ticket", {{"/api/sso/client-session", {{"status", 401}}}}, "refused", 1},
      {"unavailable", "page-ticket", {{"/api/sso/client-session", {{"status", 404}}}}, "unavailable", 1},
      {"empty user id", "page-ticket", {{"/api/sso/client-session", session_ok("")}}, "bad-reply", 1},
      {"short refresh token",
       "page-ticket",
       {{"/api/sso/client-session", session_ok("u", "short")}},
       "no-vault",
       1},
  };
  for (const auto& c : cases) {
    signin_test::clear_keyring();
    platform().script({{"routes", c.routes}});
    StderrCapture capture;
    auto outcome = shared_signin::adopt(handle(), c.ticket);
    const std::string log = capture.take();
    EXPECT_EQ(code(outcome), c.answer) << c.name;
    EXPECT_EQ(log, "[tovak-signin] adopt: " +
                       (c.answer == "true" ? std::string("shared record written") : c.answer) + "\n")
        << c.name;
    const auto requests = platform().requests();
    ASSERT_EQ(requests.size(), static_cast<size_t>(c.requests)) << c.name;
    if (c.requests) {
      EXPECT_EQ(requests[0]["path"], "/api/sso/client-session");
      EXPECT_EQ(requests[0]["body"], std::string("{\"ticket\":\"") + c.ticket + "\"}") << c.name;
    }
    EXPECT_EQ(stored().has_value(), c.answer == "true") << c.name;
    EXPECT_FALSE(fs::exists(dir() / "device.lock")) << c.name;
  }
}

TEST_F(Ops, ForgetOutcomesAndLogLines) {
  platform().script({{"routes", {{"/api/auth/logout", {{"json", json::object()}}}}}});
  {
    StderrCapture capture;
    EXPECT_EQ(code(shared_signin::forget(handle())), "false");
    EXPECT_EQ(capture.take(), "[tovak-signin] forget: no record\n");
    EXPECT_FALSE(marker().empty());
  }
  store_record();
  {
    StderrCapture capture;
    EXPECT_EQ(code(shared_signin::forget(handle())), "true");
    EXPECT_EQ(capture.take(), "[tovak-signin] forget: record removed\n");
    EXPECT_FALSE(stored());
  }
  hold_lock();
  {
    StderrCapture capture;
    auto h = handle(std::nullopt, 100ms);
    EXPECT_EQ(code(shared_signin::forget(std::move(h))), "busy");
    EXPECT_EQ(capture.take(), "[tovak-signin] forget: busy\n");
  }
}

// With the production handle: a fresh lock held for longer than LOCK_TIMEOUT.
TEST_F(Ops, BusyAfterTheLockTimeout) {
  struct Case {
    const char* word;
    std::function<base::Expected<bool, shared_signin::SigninError>(fs::path)> run;
  };
  const Case cases[] = {
      {"mint", [](fs::path d) { return shared_signin::mint(std::move(d), "access-token"); }},
      {"adopt", [](fs::path d) { return shared_signin::adopt(std::move(d), "page-ticket"); }},
  };
  for (const auto& c : cases) {
    store_record();
    hold_lock();
    StderrCapture capture;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = c.run(dir());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(code(outcome), "busy") << c.word;
    EXPECT_EQ(capture.take(), std::string("[tovak-signin] ") + c.word + ": busy\n");
    EXPECT_GE(waited, 3s) << c.word;
    EXPECT_EQ(stored()->user_id(), "stored-user") << c.word;
  }
  EXPECT_EQ(platform().requests().size(), 0u);
}

}  // namespace
