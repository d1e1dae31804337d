/*
 * Checks the format of the log lines, the texts of the sign-in errors and how a reply's status and
 * body become JSON or a failure kind. No network is involved: the replies are built by hand and
 * passed straight to read_reply. The log tests capture stderr and compare what was written with
 * the expected lines.
 */
#include "shared-signin/handle.h"
#include "shared-signin/net.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using shared_signin::NetError;
using shared_signin::Reply;

TEST(SigninLog, WritesOnePrefixedLine) {
  signin_test::StderrCapture capture;
  shared_signin::signin_log("forget: busy");
  shared_signin::signin_log("start: shared session \xE2\x86\x92 ticket hand-off");
  EXPECT_EQ(
      capture.take(),
      "[tovak-signin] forget: busy\n[tovak-signin] start: shared session \xE2\x86\x92 ticket hand-off\n");
}

TEST(SigninLog, LinesFromManyThreadsStayWhole) {
  signin_test::StderrCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      // Each thread repeats a letter of its own, so a line holding two different letters must come
      // from two threads.
      const std::string body(3000, static_cast<char>('a' + t));
      for (int i = 0; i < 100; ++i) shared_signin::signin_log(body);
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream lines(capture.take());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // The prefix is 15 characters long. This assertion also guards the steps below, which would go
    // past the end of a shorter line.
    ASSERT_EQ(line.size(), 15u + 3000u);
    ASSERT_EQ(line.substr(0, 15), "[tovak-signin] ");
    EXPECT_EQ(std::set<char>(line.begin() + 15, line.end()).size(), 1u) << "interleaved line";
  }
  EXPECT_EQ(count, 800);
}

TEST(SigninError, TextsAreTheCodes) {
  EXPECT_EQ(shared_signin::SigninError::busy().text(), "busy");
  EXPECT_EQ(shared_signin::SigninError::refused().text(), "refused");
  EXPECT_EQ(shared_signin::SigninError::no_vault().text(), "no-vault");
  EXPECT_EQ(shared_signin::SigninError::other("bad-ticket").text(), "bad-ticket");
  EXPECT_EQ(shared_signin::SigninError::other("bad-ticket").kind(), shared_signin::SigninError::Kind::Other);
}

TEST(ReadReply, MapsStatusAndBody) {
  struct Case {
    long status;
    std::string body;
    bool complete;
    std::optional<NetError> error;  // nothing: the body's JSON
  };
  // The status is judged first: 401 is a refusal even with valid JSON, and 403 even with a body
  // cut short. The body counts from 200 to 299, with 199 and 300 just outside. There a body cut
  // short is a bad reply even if its text parses.
  const Case cases[] = {
      {401, "{}", true, NetError::Refused},
      {403, "", false, NetError::Refused},
      {404, "{}", true, NetError::Unavailable},
      {500, "{}", true, NetError::Unavailable},
      {302, "", false, NetError::Unavailable},
      {199, "{}", true, NetError::Unavailable},
      {300, "{}", true, NetError::Unavailable},
      {200, "", true, NetError::BadReply},
      {200, "not json", true, NetError::BadReply},
      {200, "{\"a\":1", true, NetError::BadReply},
      {200, "{\"a\":1}", false, NetError::BadReply},
      {200, "{\"a\":1} x", true, NetError::BadReply},
      {200, "\xEF\xBB\xBF{\"a\":1}", true, NetError::BadReply},  // a byte-order mark is no JSON
      {200, "{\"a\":1}", true, std::nullopt},
      {204, "[1,2]", true, std::nullopt},
      {299, "\"text\"", true, std::nullopt},
      {200, " null ", true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = shared_signin::read_reply(Reply{c.status, c.body, c.complete});
    if (c.error) {
      ASSERT_FALSE(value) << c.status << " " << c.body;
      EXPECT_EQ(value.error(), *c.error) << c.status << " " << c.body;
    } else {
      ASSERT_TRUE(value) << c.status << " " << c.body;
      EXPECT_EQ(*value, nlohmann::json::parse(c.body));
    }
  }
}

}  // namespace
