// Runs under tests/support/with-keyring: a private bus with gnome-keyring.
#include "shared-signin/handle.h"
#include "shared-signin/record.h"
#include "shared-signin/vault.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using signin_test::run_command;

// The lookup in ItemWithoutTargetIsFoundWrittenAndDeleted finds the item by this name, so it has
// to equal the service name inside shared_vault().
const char* kService = "ir.tovak.desktop.signin";

// Builds a new handle for each read, so the answer reflects what the keyring holds now. Reading
// works although the directory does not exist.
shared_signin::LoadOutcome load() {
  auto handle = shared_signin::make_handle("/nonexistent");
  return shared_signin::load_record(handle);
}

// Plants a secret through secret-tool rather than save_record, so texts that are no valid record
// can be stored too. The extra strings are attribute names and values in turn: the default makes
// the exact item, {} one without a target. A failed ASSERT here ends this helper but not the test
// that called it.
void tool_store(const std::string& secret, std::vector<std::string> extra = {"target", "default"}) {
  ASSERT_TRUE(signin_test::store_with_tool(secret, extra));
}
using signin_test::keyring_items;

// These tests count the items in one shared keyring, so it is emptied on both sides of each test.
class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    signin_test::clear_keyring();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test counts on top of
    // leftovers.
    ASSERT_EQ(keyring_items(), 0);
  }
  // Runs after a failed assertion as well, so no leftovers reach KeyringKilled, which clears
  // nothing itself.
  void TearDown() override { signin_test::clear_keyring(); }
};

TEST_F(Keyring, RecordRoundTripsAndPeersFindIt) {
  const auto record = shared_signin::make_record("user-1", "refresh.token+/=_~0123");
  ASSERT_TRUE(record);
  ASSERT_TRUE(shared_signin::save_record(shared_signin::shared_vault(), shared_signin::record_json(*record)));
  auto loaded = load();
  ASSERT_TRUE(std::holds_alternative<shared_signin::SharedRecord>(loaded));
  EXPECT_EQ(std::get<shared_signin::SharedRecord>(loaded), *record);
  // Reading with secret-tool compares the stored text byte for byte, as a peer with its own
  // decoder would get it.
  EXPECT_EQ(signin_test::lookup_with_tool(), shared_signin::record_json(*record));

  // A second write replaces the secret of the same item.
  const auto newer = shared_signin::make_record("user-2", "another-refresh-token");
  ASSERT_TRUE(shared_signin::save_record(shared_signin::shared_vault(), shared_signin::record_json(*newer)));
  EXPECT_EQ(keyring_items(), 1);
  EXPECT_EQ(std::get<shared_signin::SharedRecord>(load()), *newer);

  ASSERT_TRUE(shared_signin::delete_record(shared_signin::shared_vault()));
  EXPECT_TRUE(std::holds_alternative<shared_signin::NoRecord>(load()));
  EXPECT_EQ(keyring_items(), 0);
  EXPECT_TRUE(shared_signin::delete_record(shared_signin::shared_vault())) << "no item counts as success";
}

TEST_F(Keyring, StoredSecretsReadByTheDecodersRules) {
  const std::string tok16 = "abcdefghijklmnop";
  struct Case {
    const char* name;
    std::string secret;
    // False means the secret must read as NoRecord, not as VaultError.
    bool record;
  };
  // The limits show in pairs: an id of 64 characters passes and one of 65 fails; a token passes at
  // 16 and 4096 and fails at 15 and 4097. In the array form the values go by position, and
  // updated_at may be left out as in the object form. Extra keys are ignored, but their values
  // must still be valid JSON.
  const Case cases[] = {
      {"full", R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop","updated_at":5})", true},
      {"empty object", "{}", false},
      {"no updated_at", R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop"})", true},
      {"extra key", R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop","k":[{}]})", true},
      {"malformed extra value", R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop","k":[,]})", false},
      {"v twice", R"({"v":1,"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop"})", false},
      {"array of 3", R"([1,"u","abcdefghijklmnop"])", true},
      {"array of 5", R"([1,"u","abcdefghijklmnop",1,1])", false},
      {"v 1.0", R"({"v":1.0,"user_id":"u","refresh_token":"abcdefghijklmnop"})", false},
      {"v string", R"({"v":"1","user_id":"u","refresh_token":"abcdefghijklmnop"})", false},
      {"v 2", R"({"v":2,"user_id":"u","refresh_token":"abcdefghijklmnop"})", false},
      {"trailing text", R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop"} x)", false},
      {"trailing newline", "{\"v\":1,\"user_id\":\"u\",\"refresh_token\":\"abcdefghijklmnop\"}\n", true},
      {"id with dot", R"({"v":1,"user_id":"u.1","refresh_token":"abcdefghijklmnop"})", false},
      {"id of 64",
       "{\"v\":1,\"user_id\":\"" + std::string(64, 'i') + "\",\"refresh_token\":\"" + tok16 + "\"}", true},
      {"id of 65",
       "{\"v\":1,\"user_id\":\"" + std::string(65, 'i') + "\",\"refresh_token\":\"" + tok16 + "\"}", false},
      {"token with comma", R"({"v":1,"user_id":"u","refresh_token":"abcdefgh,ijklmnop"})", false},
      {"token of 15", R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmno"})", false},
      {"token of 4096", "{\"v\":1,\"user_id\":\"u\",\"refresh_token\":\"" + std::string(4096, 't') + "\"}",
       true},
      {"token of 4097", "{\"v\":1,\"user_id\":\"u\",\"refresh_token\":\"" + std::string(4097, 't') + "\"}",
       false},
      {"not JSON", "hello", false},
  };
  for (const auto& c : cases) {
    // The attributes are the same for each case, so the new secret replaces the last one. A second
    // matching item would turn the reads into VaultError.
    tool_store(c.secret);
    const auto outcome = load();
    EXPECT_EQ(std::holds_alternative<shared_signin::SharedRecord>(outcome), c.record) << c.name;
    // The check above would also accept a VaultError here; this one tells the two apart.
    if (!c.record) {
      EXPECT_TRUE(std::holds_alternative<shared_signin::NoRecord>(outcome)) << c.name;
    }
  }
}

TEST_F(Keyring, SecretThatIsNotUtf8IsAVaultError) {
  // The byte 0xFF occurs in no UTF-8 text. An ordinary literal is needed, as a raw string would
  // keep the escape as four characters. Text that is merely bad JSON gives NoRecord instead, as in
  // the test above.
  tool_store("{\"v\":1,\"user_id\":\"u\xFF\",\"refresh_token\":\"abcdefghijklmnop\"}");
  EXPECT_TRUE(std::holds_alternative<shared_signin::VaultError>(load()));
}

TEST_F(Keyring, ItemWithoutTargetIsFoundWrittenAndDeleted) {
  tool_store(R"({"v":1,"user_id":"peer","refresh_token":"abcdefghijklmnop"})", {});
  auto loaded = load();
  ASSERT_TRUE(std::holds_alternative<shared_signin::SharedRecord>(loaded));
  EXPECT_EQ(std::get<shared_signin::SharedRecord>(loaded).user_id(), "peer");

  // The token equals the peer's, so the user id alone shows which record the lookup below returns.
  const auto record = shared_signin::make_record("mine", "abcdefghijklmnop");
  ASSERT_TRUE(shared_signin::save_record(shared_signin::shared_vault(), shared_signin::record_json(*record)));
  EXPECT_EQ(keyring_items(), 1) << "the peer's item is updated, not joined by a second one";
  EXPECT_EQ(run_command({"secret-tool", "lookup", "service", kService, "username", "shared"}).out,
            shared_signin::record_json(*record));

  ASSERT_TRUE(shared_signin::delete_record(shared_signin::shared_vault()));
  EXPECT_EQ(keyring_items(), 0);
}

TEST_F(Keyring, ExactItemWinsOverOneWithoutTarget) {
  tool_store(R"({"v":1,"user_id":"loose","refresh_token":"abcdefghijklmnop"})", {});
  // Two items now match loosely, yet this is no ambiguity: the one with the target is preferred,
  // even though it was stored second.
  tool_store(R"({"v":1,"user_id":"exact","refresh_token":"abcdefghijklmnop"})");
  auto loaded = load();
  ASSERT_TRUE(std::holds_alternative<shared_signin::SharedRecord>(loaded));
  EXPECT_EQ(std::get<shared_signin::SharedRecord>(loaded).user_id(), "exact");
}

// Reading and writing refuse to choose between two matches; deleting removes
// them all, which is what lets a sign-out recover from them.
TEST_F(Keyring, TwoMatchingItemsFailReadsAndWritesButAllAreDeleted) {
  struct Case {
    const char* name;
    std::vector<std::string> first, second;
  };
  // The copy attribute keeps the two items distinct; with equal attributes the second store would
  // replace the first and the count would stay at 1.
  const Case cases[] = {
      {"two exact items", {"target", "default", "copy", "1"}, {"target", "default", "copy", "2"}},
      {"two items without target", {"copy", "1"}, {"copy", "2"}},
  };
  for (const auto& c : cases) {
    tool_store(R"({"v":1,"user_id":"a","refresh_token":"abcdefghijklmnop"})", c.first);
    tool_store(R"({"v":1,"user_id":"b","refresh_token":"abcdefghijklmnop"})", c.second);
    ASSERT_EQ(keyring_items(), 2) << c.name;
    EXPECT_TRUE(std::holds_alternative<shared_signin::VaultError>(load())) << c.name;
    const auto record = shared_signin::make_record("c", "abcdefghijklmnop");
    EXPECT_FALSE(
        shared_signin::save_record(shared_signin::shared_vault(), shared_signin::record_json(*record)))
        << c.name;
    EXPECT_EQ(keyring_items(), 2) << c.name << ": a failed write changes nothing";
    EXPECT_TRUE(shared_signin::delete_record(shared_signin::shared_vault())) << c.name;
    // The next case expects exactly its own two items, so it relies on this deletion too.
    EXPECT_EQ(keyring_items(), 0) << c.name;
    EXPECT_TRUE(std::holds_alternative<shared_signin::NoRecord>(load())) << c.name;
  }
}

TEST_F(Keyring, OtherVaultsAreOtherItems) {
  const auto record = shared_signin::make_record("u", "abcdefghijklmnop");
  // Same service, different user name: the read must compare both.
  ASSERT_TRUE(shared_signin::save_record({kService, "someone-else"}, shared_signin::record_json(*record)));
  EXPECT_TRUE(std::holds_alternative<shared_signin::NoRecord>(load()));
  EXPECT_FALSE(shared_signin::open_entry({"bad\xFF", "shared"}));
}

TEST_F(Keyring, WorksFromManyThreadsWithoutAMainLoop) {
  ASSERT_TRUE(signin_test::store_record("u", "abcdefghijklmnop"));
  std::vector<std::thread> threads;
  // Atomic because eight threads add to it without a lock.
  std::atomic<int> found{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        if (std::holds_alternative<shared_signin::SharedRecord>(load())) ++found;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Eight threads with five reads each give 40, so a single failed read shows.
  EXPECT_EQ(found.load(), 40);
}

// Must run last in its process: it ends the keyring daemon.
TEST(KeyringKilled, DaemonGoneMidRunGivesVaultErrors) {
  // This test stands outside the Keyring fixture, whose TearDown would have to reach the daemon
  // after it is killed.
  const auto record = shared_signin::make_record("u", "abcdefghijklmnop");
  ASSERT_TRUE(shared_signin::save_record(shared_signin::shared_vault(), shared_signin::record_json(*record)));
  // A good read before the kill shows that the errors below come from the kill.
  ASSERT_TRUE(std::holds_alternative<shared_signin::SharedRecord>(load()));
  const char* pid = std::getenv("WITH_KEYRING_DAEMON_PID");
  ASSERT_TRUE(pid && *pid) << "run under with-keyring";
  ASSERT_EQ(::kill(std::atoi(pid), SIGKILL), 0);
  bool gone = false;
  // The signal may take effect a little after kill returns, so early reads can still succeed. The
  // loop allows 100 tries with 50 ms between them, about 5 s plus the reads themselves.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = std::holds_alternative<shared_signin::VaultError>(load());
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE(
      shared_signin::save_record(shared_signin::shared_vault(), shared_signin::record_json(*record)));
  EXPECT_FALSE(shared_signin::delete_record(shared_signin::shared_vault()));
}

}  // namespace
