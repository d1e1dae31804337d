/*
 * Drives the sign-in client against a scripted platform server and checks the failure kind of each
 * outcome, the exact requests sent, and the bounds on time and memory. A typical test scripts the
 * routes, makes a client, sends a call through run(), and compares the error and the recorded
 * requests. The Net tests share one server, so a test must set its own script before it calls. The
 * later tests use silent name servers or start the real binary, and need the environment that
 * their comments name.
 */
#include "shared-signin/net.h"

#include "shared-signin/handle.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shared_signin::NetError;
using signin_test::FakePlatform;

// One server serves the whole suite: GoogleTest creates it before the first Net test and deletes
// it after the last. Routes stay in force from one test to the next until script() replaces them.
class Net : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform_ = new FakePlatform(); }
  static void TearDownTestSuite() {
    delete platform_;
    platform_ = nullptr;
  }
  static FakePlatform& platform() { return *platform_; }
  // Null outside the suite's run, so platform() may be used from Net tests only.
  static FakePlatform* platform_;
};
FakePlatform* Net::platform_ = nullptr;

// The calls that return a result. Logout is not among them, as it reports nothing.
enum class Call { Refresh, Ticket, ClientSession };

const char* path_of_call(Call call) {
  switch (call) {
    case Call::Refresh:
      return "/api/auth/refresh";
    case Call::Ticket:
      return "/api/sso/ticket";
    case Call::ClientSession:
      return "/api/sso/client-session";
  }
  return "";
}

// Runs one call and reduces its answer to its error, if any.
std::optional<NetError> run(Call call, const shared_signin::SigninClient& client) {
  // An empty optional means success, so a test can compare the result directly with the error it
  // expects. The tokens passed here are fixed, because the scripted reply decides the outcome.
  switch (call) {
    case Call::Refresh: {
      auto r = shared_signin::auth_refresh(client, "refresh-token-0123");
      return r ? std::nullopt : std::optional(r.error());
    }
    case Call::Ticket: {
      auto r = shared_signin::sso_ticket(client, "access-token");
      return r ? std::nullopt : std::optional(r.error());
    }
    case Call::ClientSession: {
      auto r = shared_signin::sso_client_session(client, "ticket-0123456789");
      return r ? std::nullopt : std::optional(r.error());
    }
  }
  return std::nullopt;
}

// The smallest replies the client accepts. The ticket has exactly 16 characters, the shortest
// length that passes; RepliesMustCarryTheirFields shows one of 15 being refused.
json good_reply(Call call) {
  switch (call) {
    case Call::Refresh:
      return {{"token", "t"}, {"refreshToken", "r"}};
    case Call::Ticket:
      return {{"ticket", "0123456789abcdef"}};
    case Call::ClientSession:
      return {{"user", {{"id", "u1"}}}, {"token", "t"}, {"refreshToken", "r"}};
  }
  return {};
}

TEST_F(Net, StatusAndBodyGiveTheFailureKinds) {
  struct Case {
    const char* name;
    json reply;  // with the call's path filled in below
    std::optional<NetError> error;
  };
  // Entries without a body get a good one below. So 403 and 404 arrive with a perfectly valid
  // answer and must still fail, which shows that the status decides before the body is looked at.
  const Case cases[] = {
      {"401 with a body", {{"status", 401}, {"body", "{\"ticket\":\"x\"}"}}, NetError::Refused},
      {"403", {{"status", 403}}, NetError::Refused},
      {"404", {{"status", 404}}, NetError::Unavailable},
      {"500", {{"status", 500}, {"body", "{}"}}, NetError::Unavailable},
      {"302, not followed",
       {{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}},
       NetError::Unavailable},
      {"200 empty", {{"status", 200}, {"body", ""}}, NetError::BadReply},
      {"200 not JSON", {{"status", 200}, {"body", "<html>"}}, NetError::BadReply},
      {"200 array", {{"status", 200}, {"body", "[]"}}, NetError::BadReply},
      {"200 good", {{"status", 200}}, std::nullopt},
      {"201 good", {{"status", 201}}, std::nullopt},
  };
  for (Call call : {Call::Refresh, Call::Ticket, Call::ClientSession}) {
    for (const auto& c : cases) {
      // A copy, since the same entry is used again for the other two calls, each with its own good
      // reply.
      json reply = c.reply;
      if (!reply.contains("body")) reply["json"] = good_reply(call);
      // The redirect's target would answer correctly, so a client that followed the 302 would
      // report success instead of Unavailable.
      platform().script(
          {{"routes", {{path_of_call(call), reply}, {"/elsewhere", {{"json", good_reply(call)}}}}}});
      auto client = platform().client();
      EXPECT_EQ(run(call, client), c.error) << path_of_call(call) << ": " << c.name;
      // One request per call: a failure is not retried and the redirect is not followed.
      EXPECT_EQ(platform().requests().size(), 1u) << path_of_call(call) << ": " << c.name;
    }
  }
}

TEST_F(Net, RepliesMustCarryTheirFields) {
  struct Case {
    Call call;
    json body;
    bool ok;
  };
  // Access and refresh tokens must be present and be strings, but may be empty. The user id must
  // be a string that is not empty, and a ticket needs at least 16 characters. Key names are
  // case-sensitive, and unknown keys are ignored.
  const Case cases[] = {
      {Call::Refresh, {{"token", "t"}, {"refreshToken", "r"}, {"other", 1}}, true},
      {Call::Refresh, {{"token", ""}, {"refreshToken", ""}}, true},
      {Call::Refresh, {{"token", "t"}}, false},
      {Call::Refresh, {{"refreshToken", "r"}}, false},
      {Call::Refresh, {{"token", "t"}, {"refreshToken", 5}}, false},
      {Call::Refresh, {{"token", nullptr}, {"refreshToken", "r"}}, false},
      {Call::Refresh, json::array({"t", "r"}), false},
      {Call::Ticket, {{"ticket", "0123456789abcdef"}}, true},
      {Call::Ticket, {{"ticket", "0123456789abcde"}}, false},
      {Call::Ticket, {{"ticket", 1234567890123456789}}, false},
      {Call::Ticket, {{"Ticket", "0123456789abcdef"}}, false},
      {Call::Ticket, "0123456789abcdef", false},
      {Call::ClientSession, {{"user", {{"id", "u1"}}}, {"token", ""}, {"refreshToken", ""}}, true},
      {Call::ClientSession, {{"user", {{"id", ""}}}, {"token", "t"}, {"refreshToken", "r"}}, false},
      {Call::ClientSession, {{"user", {{"id", 7}}}, {"token", "t"}, {"refreshToken", "r"}}, false},
      {Call::ClientSession, {{"user", "u1"}, {"token", "t"}, {"refreshToken", "r"}}, false},
      {Call::ClientSession, {{"token", "t"}, {"refreshToken", "r"}}, false},
      {Call::ClientSession, {{"user", {{"id", "u1"}}}, {"refreshToken", "r"}}, false},
      {Call::ClientSession, {{"user", {{"id", "u1"}}}, {"token", "t"}}, false},
      {Call::ClientSession, {{"user", {{"id", "u1"}}}, {"token", "t"}, {"refreshToken", false}}, false},
  };
  for (const auto& c : cases) {
    platform().script({{"routes", {{path_of_call(c.call), {{"json", c.body}}}}}});
    auto client = platform().client();
    const auto error = run(c.call, client);
    EXPECT_EQ(!error, c.ok) << path_of_call(c.call) << " " << c.body.dump();
    if (error) {
      // The reply itself was successful, so a missing or mistyped field is a bad reply, not a
      // refusal or an outage.
      EXPECT_EQ(*error, NetError::BadReply) << c.body.dump();
    }
  }
}

TEST_F(Net, AnswersCarryTheReplysValues) {
  // The values within a reply all differ, so a mix-up of token and refresh token would show. Keys
  // the client does not need, such as name, do no harm.
  platform().script(
      {{"routes",
        {{"/api/auth/refresh", {{"json", {{"token", "acc"}, {"refreshToken", "ref"}}}}},
         {"/api/sso/ticket", {{"json", {{"ticket", "0123456789abcdef+/"}}}}},
         {"/api/sso/client-session",
          {{"json",
            {{"user", {{"id", "user-9"}, {"name", "x"}}}, {"token", "a"}, {"refreshToken", "b"}}}}}}}});
  auto client = platform().client();
  auto pair = shared_signin::auth_refresh(client, "x");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->token, "acc");
  EXPECT_EQ(pair->refresh_token, "ref");
  auto ticket = shared_signin::sso_ticket(client, "x");
  ASSERT_TRUE(ticket);
  EXPECT_EQ(*ticket, "0123456789abcdef+/");
  auto session = shared_signin::sso_client_session(client, "x");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user_id, "user-9");
  EXPECT_EQ(session->token, "a");
  EXPECT_EQ(session->refresh_token, "b");
}

TEST_F(Net, RequestsAreExactlyAsThePlatformExpects) {
  struct Case {
    const char* path;
    std::function<void(const shared_signin::SigninClient&)> call;
    std::string body;
    std::string authorization;  // empty: no such header
  };
  // The inputs hold characters that are easily altered. Quotes and backslashes must be escaped in
  // the JSON body, while the slash and the two UTF-8 bytes of the accented letter go out
  // unescaped. The access token keeps its outer spaces and its tab, hence the two spaces after
  // Bearer. Bodies are compared as text, so the order of the keys counts too.
  const Case cases[] = {
      {"/api/auth/refresh", [](auto& c) { (void)shared_signin::auth_refresh(c, "r/e+f=\"\\"); },
       R"({"refreshToken":"r/e+f=\"\\"})", ""},
      {"/api/sso/ticket", [](auto& c) { (void)shared_signin::sso_ticket(c, " acc\ttok "); },
       R"({"panel":"belm-desktop"})", "Bearer  acc\ttok "},
      {"/api/sso/client-session",
       [](auto& c) { (void)shared_signin::sso_client_session(c, "tick\xC3\xA9t"); },
       "{\"ticket\":\"tick\xC3\xA9t\"}", ""},
      {"/api/auth/logout", [](auto& c) { shared_signin::auth_logout(c, "refresh-1"); },
       R"({"everywhere":true,"refreshToken":"refresh-1"})", ""},
  };
  for (const auto& c : cases) {
    // With no routes the calls have no useful answer, but the server still records the request,
    // which is what matters here.
    platform().script({{"routes", json::object()}});
    auto client = platform().client();
    c.call(client);
    const auto requests = platform().requests();
    ASSERT_EQ(requests.size(), 1u) << c.path;
    const auto& r = requests[0];
    EXPECT_EQ(r["method"], "POST") << c.path;
    EXPECT_EQ(r["path"], c.path);
    EXPECT_EQ(r["body"], c.body) << c.path;
    EXPECT_EQ(signin_test::header(r, "Content-Type"), "application/json") << c.path;
    EXPECT_EQ(signin_test::header(r, "User-Agent"), "TovakDesktop-Signin/0.1.0") << c.path;
    EXPECT_EQ(signin_test::header(r, "Authorization"), c.authorization) << c.path;
    // An absent header and an empty one both compare equal to the empty string above; this check
    // tells them apart.
    EXPECT_EQ(signin_test::has_header(r, "Authorization"), !c.authorization.empty()) << c.path;
    EXPECT_FALSE(signin_test::has_header(r, "Cookie")) << c.path;
  }
}

TEST_F(Net, SetCookieIsNotSentBack) {
  platform().script({{"routes",
                      {{"/api/auth/refresh",
                        {{"json", {{"token", "t"}, {"refreshToken", "r"}}},
                         {"headers", {{"Set-Cookie", "sid=1; Path=/"}}}}}}}});
  auto client = platform().client();
  ASSERT_TRUE(shared_signin::auth_refresh(client, "x"));
  // The second call goes through the same client, because a cookie kept from the first reply could
  // show up only there.
  ASSERT_TRUE(shared_signin::auth_refresh(client, "x"));
  const auto requests = platform().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(signin_test::has_header(requests[1], "Cookie"));
}

TEST_F(Net, TextsThatCannotBeSentAreUnavailable) {
  platform().script({{"routes",
                      {{"/api/sso/ticket", {{"json", good_reply(Call::Ticket)}}},
                       {"/api/auth/refresh", {{"json", good_reply(Call::Refresh)}}}}}});
  auto client = platform().client();
  // A line break would end the Authorization header early and turn the rest into a header of its
  // own. Other control characters are refused as well, though a tab is accepted, as the test of
  // exact requests shows.
  for (const char* token : {"a\r\nX-Injected: 1", "a\nb", "a\x01", "a\x7f"}) {
    auto r = shared_signin::sso_ticket(client, token);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), NetError::Unavailable);
  }
  // This token travels in the JSON body, which must be UTF-8, and 0xFF occurs in no UTF-8 text.
  auto r = shared_signin::auth_refresh(client, "not \xFF utf-8");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), NetError::Unavailable);
  // The failures come before anything is sent, although both routes would have answered well.
  EXPECT_EQ(platform().requests().size(), 0u);
}

TEST_F(Net, LogoutIgnoresEveryOutcomeAndReadsNoBody) {
  // The last reply stops after 2 bytes for 20 s. Logout must return within 5 s, so waiting for the
  // body would fail the test.
  const json replies[] = {
      {{"status", 500}},
      {{"status", 401}},
      {{"status", 200}, {"body", "{\"x\":1}"}, {"stall_after", 2}, {"stall", 20}},
  };
  for (const auto& reply : replies) {
    platform().script({{"routes", {{"/api/auth/logout", reply}}}});
    auto client = platform().client();
    const auto start = std::chrono::steady_clock::now();
    shared_signin::auth_logout(client, "refresh-1");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << reply.dump();
    EXPECT_EQ(platform().requests().size(), 1u);
  }
}

TEST_F(Net, NothingListeningIsUnavailable) {
  shared_signin::SigninClient client(signin_test::unreachable_settings());
  for (Call call : {Call::Refresh, Call::Ticket, Call::ClientSession}) {
    EXPECT_EQ(run(call, client), NetError::Unavailable) << path_of_call(call);
  }
  // There is no result to compare; the call just has to return without throwing.
  shared_signin::auth_logout(client, "refresh-1");
}

TEST_F(Net, UntrustedCertificateIsUnavailable) {
  auto settings = platform().settings();
  // An empty bundle holds no certificate authority, so the server's certificate cannot be verified
  // and the TLS handshake fails.
  settings.ca_bundle = "/dev/null";
  shared_signin::SigninClient client(settings);
  platform().script({{"routes", {{"/api/auth/refresh", {{"json", good_reply(Call::Refresh)}}}}}});
  EXPECT_EQ(run(Call::Refresh, client), NetError::Unavailable);
  // The route would have given a good reply; that no request arrived shows that the connection
  // ended before the token was sent.
  EXPECT_EQ(platform().requests().size(), 0u);
}

// Linux reports this value in KiB. It is a high-water mark that does not fall when memory is
// freed, so the difference of two readings counts only the growth beyond the highest level reached
// before.
long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A reply body is held whole in memory before it is parsed: a long one is
// refused as it arrives instead of filling the process's memory.
TEST_F(Net, LongBodiesAreBadReplies) {
  constexpr long kMiB = 1024 * 1024;
  const std::string body = good_reply(Call::Refresh).dump();
  const long size = static_cast<long>(body.size());
  struct Case {
    const char* name;
    long total;  // the body's length, padded with trailing white space
    std::optional<NetError> error;
  };
  const Case cases[] = {
      {"exactly 1 MiB", kMiB, std::nullopt},
      {"1 MiB and one byte", kMiB + 1, NetError::BadReply},
      {"100 MB", 100'000'000, NetError::BadReply},
  };
  for (const auto& c : cases) {
    // The padding keeps the body valid JSON, so its length is the only thing that can make it
    // fail. The reply is 32 bytes long, so the 1 MiB case adds 1048576 - 32 = 1048544 bytes of
    // white space.
    platform().script({{"routes", {{"/api/auth/refresh", {{"body", body}, {"pad", c.total - size}}}}}});
    auto client = platform().client();
    const long before = peak_rss_kib();
    EXPECT_EQ(run(Call::Refresh, client), c.error) << c.name;
    // Generous: the bound is 1 MiB; without one, 100 MB would all be held.
    EXPECT_LT(peak_rss_kib() - before, 32 * 1024) << c.name << ": peak memory grew (KiB)";
  }
}

// A proxy that answers every tunnel request with `status` and closes.
class RefusingProxy {
 public:
  explicit RefusingProxy(int status) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, so the system picks a free one, and getsockname then reads it
    // back. Listening starts before the thread does, so a client can connect as soon as the
    // constructor returns.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
      return;
    }
    port_ = ntohs(addr.sin_port);
    // The thread uses this object's socket, so the object must stay in place until the destructor
    // has joined the thread.
    thread_ = std::thread([this, status] {
      for (;;) {
        const int client = ::accept(fd_, nullptr, nullptr);
        // The way out of the loop: accept fails once the destructor has shut the socket down.
        if (client < 0) return;
        char buf[4096];
        (void)::read(client, buf, sizeof buf);
        // The empty body is announced, so the client has the complete answer without waiting for
        // the connection to close.
        const std::string reply = "HTTP/1.1 " + std::to_string(status) + " No\r\nContent-Length: 0\r\n\r\n";
        (void)::write(client, reply.data(), reply.size());
        ::close(client);
      }
    });
  }
  // On Linux the shutdown wakes a thread that is blocked in accept; closing the descriptor alone
  // need not do so, and the join would then hang. After a failed constructor there is no thread to
  // join.
  ~RefusingProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Only the platform's own reply counts: a proxy that refuses the tunnel is
// an unreachable platform, never a refusal of the sign-in.
TEST_F(Net, AProxysRefusalIsUnavailable) {
  // With 401 and 403 the proxy's status must not pass for the platform's. With 200 the tunnel
  // counts as open, but the proxy closes it at once, so the TLS handshake fails.
  for (int status : {403, 401, 200}) {
    RefusingProxy proxy(status);
    ::setenv("https_proxy", proxy.address().c_str(), 1);
    // Made while the variable points at this round's proxy. The variable is removed again after
    // the calls, so later tests connect directly.
    shared_signin::SigninClient client(platform().settings());
    for (Call call : {Call::Refresh, Call::Ticket, Call::ClientSession}) {
      EXPECT_EQ(run(call, client), NetError::Unavailable) << status << " " << path_of_call(call);
    }
    ::unsetenv("https_proxy");
  }
}

// The time-outs, with short limits so that the mechanism is seen quickly.
TEST_F(Net, LateHeadIsUnavailableAndLateBodyIsBadReply) {
  auto settings = platform().settings();
  settings.total_timeout_ms = 700;
  settings.body_timeout_ms = 700;
  struct Case {
    const char* name;
    json reply;
    std::optional<NetError> error;
  };
  // The first two delays, 2 s and 3 s, lie well beyond the 700 ms limits, and the last, 0.2 s,
  // well within. The short body is complete JSON of 32 bytes, but 100 were announced, so it still
  // counts as cut off. A 401 is a refusal as soon as the head is there, whatever its body does.
  const Case cases[] = {
      {"head too late", {{"delay_head", 2}, {"json", good_reply(Call::Refresh)}}, NetError::Unavailable},
      {"body stalls",
       {{"json", good_reply(Call::Refresh)}, {"stall_after", 3}, {"stall", 3}},
       NetError::BadReply},
      {"body shorter than announced",
       {{"body", "{\"token\":\"t\",\"refreshToken\":\"r\"}"}, {"length", 100}},
       NetError::BadReply},
      {"refusal with a stalled body",
       {{"status", 401}, {"body", "xxxx"}, {"stall_after", 1}, {"stall", 3}},
       NetError::Refused},
      {"slow head within the limit",
       {{"delay_head", 0.2}, {"json", good_reply(Call::Refresh)}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    platform().script({{"routes", {{"/api/auth/refresh", c.reply}}}});
    shared_signin::SigninClient client(settings);
    EXPECT_EQ(run(Call::Refresh, client), c.error) << c.name;
  }
}

// The production limits: 8 s to the head, 8 s more for the body.
TEST_F(Net, ProductionHeadTimeout) {
  // The reply is a good one, so only the 9.5 s wait, longer than the 8 s allowed, can make the
  // call fail.
  platform().script(
      {{"routes", {{"/api/sso/ticket", {{"delay_head", 9.5}, {"json", good_reply(Call::Ticket)}}}}}});
  auto client = platform().client();
  EXPECT_EQ(run(Call::Ticket, client), NetError::Unavailable);
}

TEST_F(Net, ProductionBodyTimeout) {
  // The head arrives after 5 s and the body stalls: late only by the body's own limit.
  platform().script(
      {{"routes",
        {{"/api/sso/ticket",
          {{"delay_head", 5}, {"json", good_reply(Call::Ticket)}, {"stall_after", 4}, {"stall", 9.5}}}}}});
  auto client = platform().client();
  EXPECT_EQ(run(Call::Ticket, client), NetError::BadReply);
}

TEST_F(Net, ProductionBodyWithinItsOwnLimit) {
  // 6 s to the head and 6 s of body: 12 s in all, within both limits.
  platform().script(
      {{"routes",
        {{"/api/sso/ticket",
          {{"delay_head", 6}, {"json", good_reply(Call::Ticket)}, {"stall_after", 4}, {"stall", 6}}}}}});
  auto client = platform().client();
  // A single limit of 8 s over the whole call would have cut this reply off.
  EXPECT_EQ(run(Call::Ticket, client), std::nullopt);
}

// Under tests/support/with-silent-dns: the platform's host name goes to name
// servers that never answer, and the system resolver would wait well past
// the client's deadlines. Each call must still end within them.
class SilentNameServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the wrapper these tests are skipped rather than failed. A skip in SetUp also keeps
    // the test body from running, so queries_arrived() is not reached with the variable unset.
    if (!std::getenv("SILENT_DNS_LOG")) GTEST_SKIP() << "needs tests/support/with-silent-dns";
  }
  // A log with content shows that lookups really went to the silent servers. Without this check, a
  // call that failed at once for another reason would pass as well.
  static bool queries_arrived() { return !signin_test::read_file(std::getenv("SILENT_DNS_LOG")).empty(); }
  // The 8 s total time-out and a margin for a loaded machine.
  static constexpr auto kLimit = 9500ms;
};

TEST_F(SilentNameServer, EveryCallIsUnavailableWithinTheDeadline) {
  struct Case {
    const char* name;
    std::function<std::optional<NetError>(const shared_signin::SigninClient&)> call;
    std::optional<NetError> error;
  };
  const Case cases[] = {
      {"auth_refresh", [](auto& c) { return run(Call::Refresh, c); }, NetError::Unavailable},
      {"sso_ticket", [](auto& c) { return run(Call::Ticket, c); }, NetError::Unavailable},
      {"sso_client_session", [](auto& c) { return run(Call::ClientSession, c); }, NetError::Unavailable},
      {"auth_logout (reports nothing)",
       [](auto& c) {
         shared_signin::auth_logout(c, "refresh-1");
         // Logout has no result, so the empty optional stands in for it, and for this entry the
         // time limit is the real check.
         return std::optional<NetError>();
       },
       std::nullopt},
  };
  // Side by side, each with a client of its own, which is dropped within the
  // time measured: the client's end must not wait for the resolver either.
  struct Outcome {
    std::optional<NetError> error;
    std::chrono::steady_clock::duration took{};
  };
  // Sized before the threads start, so the elements stay where they are. Each thread writes to its
  // own element, which needs no lock, and they are read only after the joins.
  std::vector<Outcome> outcomes(std::size(cases));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(cases); ++i) {
    threads.emplace_back([&, i] {
      const auto start = std::chrono::steady_clock::now();
      {
        auto client = shared_signin::signin_client();
        outcomes[i].error = cases[i].call(client);
      }
      outcomes[i].took = std::chrono::steady_clock::now() - start;
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(outcomes[i].error, cases[i].error) << cases[i].name;
    EXPECT_LE(outcomes[i].took, kLimit)
        << cases[i].name << " took " << std::chrono::duration<double>(outcomes[i].took).count() << " s";
  }
  EXPECT_TRUE(queries_arrived());
}

TEST_F(SilentNameServer, TwoCallsInARowOnOneClient) {
  // The start of a shared session refreshes, then asks for a ticket, on one
  // client; the second call must not wait for the first one's lookup.
  const auto start = std::chrono::steady_clock::now();
  {
    auto client = shared_signin::signin_client();
    EXPECT_EQ(run(Call::Refresh, client), NetError::Unavailable);
    EXPECT_EQ(run(Call::Ticket, client), NetError::Unavailable);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // Twice 9.5 s is 19 s: the second call gets its own share of time, but none for a lookup left
  // over from the first.
  EXPECT_LE(took, 2 * kLimit) << std::chrono::duration<double>(took).count() << " s";
}

// Runs the real binary's sign-out mode over a stored record, with a sign-in
// directory of its own and LD_LIBRARY_PATH set to `library_path` when it is
// given, and checks what every such run shows: the record removed, the
// machine marked signed out, and the mode's one line and nothing else. Then
// `more` checks the directory and the run's time further, while the
// directory is still there.
void sign_out_mode_signs_out(const char* library_path,
                             const std::function<void(const std::filesystem::path& dir,
                                                      std::chrono::steady_clock::duration took)>& more) {
  // The callers do not use the Keyring fixture, so leftovers from earlier tests have to be cleared
  // here.
  signin_test::clear_keyring();
  signin_test::TempDir tmp;
  const auto dir = tmp.path() / "signin";
  signin_test::ScopedEnv env("TOVAK_SIGNIN_DIR", dir.c_str());
  // Optional, because without a library path the variable must stay as it is rather than be set to
  // an empty value. When set, it applies to both runs of the binary below.
  std::optional<signin_test::ScopedEnv> loader;
  if (library_path) loader.emplace("LD_LIBRARY_PATH", library_path);
  ASSERT_TRUE(signin_test::store_record("user-1", "stored-refresh-token"));

  // Shows that the binary itself finds the planted record. Otherwise a sign-out with nothing to
  // remove could not be told from one that failed to see it.
  const auto state = signin_test::run_command({TOVAK_SHELL_BINARY, "--tovak-signin-state"});
  EXPECT_EQ(state.out, "shared sign-in: signed in\n");
  EXPECT_EQ(state.err, "");
  // Taken after the state run, so the time covers the sign-out alone, including the start of its
  // process.
  const auto start = std::chrono::steady_clock::now();
  const auto result = signin_test::run_command({TOVAK_SHELL_BINARY, "--tovak-signout"});
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(result.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(signin_test::keyring_items(), 0);
  EXPECT_GT(shared_signin::read_signed_out_at(dir), 0);
  // Called before tmp goes out of scope. A failed ASSERT above returns early and skips this, while
  // a failed EXPECT does not.
  more(dir, took);
}

// The sign-out mode of the real binary: the logout call cannot reach the
// platform, and the sign-out still completes, well before the resolver would.
TEST_F(SilentNameServer, SignOutModeStillSignsOut) {
  sign_out_mode_signs_out(nullptr,
                          [](const std::filesystem::path&, std::chrono::steady_clock::duration took) {
                            // The limit is the one for a single call, so the whole sign-out,
                            // keyring work included, has to fit into 9.5 s.
                            EXPECT_LE(took, kLimit) << std::chrono::duration<double>(took).count() << " s";
                            EXPECT_TRUE(queries_arrived());
                          });
}

// Without an HTTP library to load, the sign-out mode still signs the machine
// out: the logout counts as not sent, and the device lock it held is gone.
TEST(MissingHttpLibrary, SignOutModeStillSignsOut) {
  sign_out_mode_signs_out(NO_CURL_DIR,
                          [](const std::filesystem::path& dir, std::chrono::steady_clock::duration) {
                            // A lock file left behind would make the next sign-in operation wait
                            // for it. The time is not checked here, as no name lookup is involved.
                            EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
                          });
}

}  // namespace
