// Result values chain as std::expected's do: the first error passes through
// every later step untouched, and no step after it runs.
#include <base/expected.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using base::Expected;
using base::Status;
using base::unexpected;

Expected<int> parse_digit(char c) {
  if (c < '0' || c > '9') return unexpected(std::string("not a digit: ") + c);
  return c - '0';
}

TEST(Expected, ChainsStopAtTheFirstError) {
  struct Case {
    char first;
    char second;
    Expected<int> want;
  };
  const Case cases[] = {
      {'4', '2', 42},
      {'x', '2', unexpected(std::string("not a digit: x"))},
      {'4', 'y', unexpected(std::string("not a digit: y"))},
  };
  for (const auto& c : cases) {
    int seconds_run = 0;
    const auto got = parse_digit(c.first).and_then([&](int tens) {
      ++seconds_run;
      return parse_digit(c.second).transform([tens](int ones) { return tens * 10 + ones; });
    });
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.first << c.second;
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error(), c.want.error());
    }
    EXPECT_EQ(seconds_run, c.first == 'x' ? 0 : 1);
    EXPECT_EQ(got.value_or(-1), c.want ? *c.want : -1);
  }
}

TEST(Expected, MovesWhatItHolds) {
  Expected<std::unique_ptr<int>> held = std::make_unique<int>(7);
  auto doubled = std::move(held).transform([](std::unique_ptr<int> p) { return *p * 2; });
  EXPECT_EQ(*doubled, 14);
  Expected<std::unique_ptr<int>> none = unexpected(std::string("gone"));
  EXPECT_EQ(std::move(none).value_or(nullptr), nullptr);
  auto coded = Expected<int, int>(unexpected(5)).transform_error([](int e) { return std::to_string(e); });
  EXPECT_EQ(coded.error(), "5");
}

TEST(Expected, StatusChains) {
  int runs = 0;
  const Status ok;
  const Status failed = unexpected(std::string("no"));
  EXPECT_TRUE(ok.and_then([&]() -> Status {
                  ++runs;
                  return {};
                }).has_value());
  EXPECT_EQ(failed
                .and_then([&]() -> Status {
                  ++runs;
                  return {};
                })
                .error(),
            "no");
  EXPECT_EQ(ok.transform([] { return 3; }).value(), 3);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(
      Status(unexpected(std::string("e"))).transform_error([](std::string e) { return e.size(); }).error(),
      1u);
}

}  // namespace
