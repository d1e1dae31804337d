#include <context/app_context.h>
#include <webview-app/app.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace context {
namespace {

const AppContext& context() {
  static const AppContext c = build_app_context();
  return c;
}

TEST(AppContext, AnswersTheIdentityQueries) {
  const BuiltinConfig& c = context().config;
  EXPECT_EQ(c.product_name, "Tovak-bookmarks");
  EXPECT_EQ(c.version, "1.0.0");
  EXPECT_EQ(c.identifier, "io.tovak.desktop.bookmarks");
  EXPECT_EQ(c.package.version, (SemVer{1, 0, 0, "", ""}));
  EXPECT_EQ(c.package.product_name, c.product_name);
  // 36 characters; the dash is U+2014, three bytes in UTF-8.
  EXPECT_EQ(c.description.size(), 38u);
  EXPECT_NE(c.description.find("\xE2\x80\x94"), std::string::npos);
  EXPECT_TRUE(c.global_api);
  EXPECT_FALSE(c.gtk_app_id);
  EXPECT_FALSE(c.content_security_policy.has_value());
}

TEST(AppContext, CarriesTheLayersPageApiScriptOnce) {
  ASSERT_EQ(context().page_api_scripts.size(), 1u);
  EXPECT_FALSE(context().page_api_scripts[0].empty());
  EXPECT_EQ(context().page_api_scripts[0], webview_app::page_api_script());
}

TEST(PageTable, ServesOnlyThePlaceholderPage) {
  const PageTable& pages = context().pages;
  ASSERT_EQ(pages.entries().size(), 1u);
  const auto page = pages.get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->size(), 472u);
  EXPECT_LT(pages.entries().begin()->second.size(), page->size());  // stored compressed
  for (const char* other : {"/", "", "index.html", "/INDEX.HTML", "/index.html/", "/index.htm",
                            "/index.html?x", "/favicon.ico"}) {
    EXPECT_FALSE(pages.get(other).has_value()) << other;
  }
}

TEST(PageTable, PlaceholderIsAnEmptyDocument) {
  const std::string page = *context().pages.get("/index.html");
  ASSERT_TRUE(page.starts_with("<!doctype html>"));
  // Outside the comment: the html element holding one empty body, nothing else.
  const auto open = page.find("<!--"), close = page.find("-->");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  std::string rest = page.substr(15, open - 15) + page.substr(close + 3);
  std::erase_if(rest, [](char ch) { return ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t'; });
  EXPECT_EQ(rest, "<html><body></body></html>");
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<style"), std::string::npos);
}

TEST(PageTable, DamagedStreamIsNotFound) {
  const auto stored = context().pages.entries().begin()->second;
  std::vector<unsigned char> trailing(stored.begin(), stored.end());
  trailing.push_back(0);
  const std::vector<std::vector<unsigned char>> damaged = {
      {stored.begin(), stored.end() - 8},  // ends early
      trailing,                            // bytes after the stream's end
      {0xff, 0xff, 0xff, 0xff},            // not brotli
  };
  for (const auto& bytes : damaged) {
    std::map<std::string, std::span<const unsigned char>, std::less<>> entries;
    entries.emplace("/index.html", std::span<const unsigned char>(bytes));
    EXPECT_FALSE(PageTable(std::move(entries)).get("/index.html").has_value()) << bytes.size();
  }
}

TEST(WindowIcon, IsThirtyTwoSquareWithTransparentCorners) {
  const WindowIcon& icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  const auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 0), 0);
  EXPECT_EQ(alpha(0, 31), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
}

struct SemVerCase {
  const char* text;
  bool ok;
  SemVer version;
};

TEST(SemVer, ParsesStrictlyAsAWhole) {
  const SemVerCase cases[] = {
      {"1.0.0", true, {1, 0, 0, "", ""}},
      {"0.0.0", true, {0, 0, 0, "", ""}},
      {"10.20.30", true, {10, 20, 30, "", ""}},
      {"1.2.3-rc.1+build.5", true, {1, 2, 3, "rc.1", "build.5"}},
      {"1.2.3-alpha-1", true, {1, 2, 3, "alpha-1", ""}},
      {"1.2.3+001", true, {1, 2, 3, "", "001"}},
      {"1.2.3-0a", true, {1, 2, 3, "0a", ""}},
      {"18446744073709551615.0.0", true, {18446744073709551615u, 0, 0, "", ""}},
      {"18446744073709551616.0.0", false, {}},
      {"", false, {}},
      {"1.0", false, {}},
      {"1.0.0.0", false, {}},
      {"01.0.0", false, {}},
      {"1.00.0", false, {}},
      {"1..0", false, {}},
      {"a.b.c", false, {}},
      {" 1.0.0", false, {}},
      {"1.0.0 ", false, {}},
      {"+1.0.0", false, {}},
      {"1.0.0-", false, {}},
      {"1.0.0+", false, {}},
      {"1.0.0-01", false, {}},
      {"1.0.0-a..b", false, {}},
      {"1.0.0-a_b", false, {}},
      {"1.0.0+a+b", false, {}},
  };
  for (const SemVerCase& c : cases) {
    const auto v = parse_semver(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << '"' << c.text << '"';
    if (v && c.ok) {
      EXPECT_EQ(*v, c.version) << c.text;
    }
    if (!v) {
      EXPECT_FALSE(v.error().empty());
    }
  }
}

}  // namespace
}  // namespace context
