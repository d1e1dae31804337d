// The window commands' rules that need no display: the accepted addresses,
// labels, sizes, a further window's options, and starting a second instance.
#include "build_settings.h"
#include "commands.h"
#include "scripts/bridge_script.h"
#include "window_commands.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace tovak;

namespace {

// When this variable is set, the test program is the "second instance" that
// tovak_open_app_window starts: it records its arguments there and ends.
constexpr const char* ARGV_FILE_ENV = "TOVAK_WINDOW_TEST_ARGV_FILE";

// A case with an error expects a refusal and leaves href null; a case without one is accepted and
// its href is compared.
struct AddressCase {
  const char* address;
  std::optional<PanelAddressError> error;
  const char* href;  // the parsed address written back, when accepted
};

TEST(CheckPanelAddress, AcceptsOnlyHttpsOnThePanelHost) {
  using E = PanelAddressError;
  // Accepted addresses come back normalized: scheme and host in lower case, the path's case kept.
  // Port and user info do not affect the decision. The host must match as a whole, so a subdomain,
  // a longer name that begins with the panel's host, and the host appearing in a query are all
  // refused.
  const AddressCase cases[] = {
      {"https://web.tovak.ir/app/other?x=1#y", std::nullopt, "https://web.tovak.ir/app/other?x=1#y"},
      {"https://web.tovak.ir:8443/", std::nullopt, "https://web.tovak.ir:8443/"},
      {"HTTPS://WEB.TOVAK.IR/App", std::nullopt, "https://web.tovak.ir/App"},
      {"https://user:pw@web.tovak.ir/", std::nullopt, "https://user:pw@web.tovak.ir/"},
      {"http://web.tovak.ir/", E::ForeignHost, nullptr},
      {"wss://web.tovak.ir/", E::ForeignHost, nullptr},
      {"https://app.tovak.ir/", E::ForeignHost, nullptr},
      {"https://x.web.tovak.ir/", E::ForeignHost, nullptr},
      {"https://web.tovak.ir.evil.example/", E::ForeignHost, nullptr},
      {"https://evil.example/?https://web.tovak.ir/", E::ForeignHost, nullptr},
      {"/app/bookmarks", E::BadAddress, nullptr},
      {"", E::BadAddress, nullptr},
      {"https://", E::BadAddress, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto checked = check_panel_address(c.address);
    if (c.error) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), *c.error);
    } else {
      ASSERT_TRUE(checked.has_value());
      EXPECT_EQ(checked->address.href(), c.href);
    }
  }
}

TEST(CheckPanelAddress, UnparsablePanelAddress) {
  // The second argument stands in for the configured panel address. The first is valid, so the
  // error can only come from the second.
  auto checked = check_panel_address("https://web.tovak.ir/", "not a url");
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), PanelAddressError::NoPanelAddress);
}

TEST(SanitizeWindowLabel, KeepsOnlyAllowedCharacters) {
  const std::string sixty(60, 'a');
  // Characters outside the allowed set are dropped, a label left empty falls back to "tovak-game",
  // and the length ends at 48. The last literal is split in two because a hex escape takes in
  // every hex digit after it, and 'b' is one.
  const struct {
    std::optional<std::string> label;
    std::string expected;
  } cases[] = {
      {std::nullopt, "tovak-game"},
      {"", "tovak-game"},
      {"My Game #1!", "MyGame1"},
      {"tovak-battle_2", "tovak-battle_2"},
      {"\xd8\xa8\xd8\xa7\xd8\xb2\xdb\x8c", "tovak-game"},  // letters outside ASCII only
      {"!@#$ %^&*().", "tovak-game"},
      {"main", "main"},
      {sixty, std::string(48, 'a')},
      {std::string(48, 'b') + "!c", std::string(48, 'b')},
      {"a\xc3\xa9"
       "b",
       "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_window_label(c.label), c.expected) << c.label.value_or("<none>");
  }
}

TEST(WindowSizes, ClampsPerCommand) {
  // The two commands differ only in their lower bounds, 320 x 240 against 480 x 360, which the 400
  // x 300 row tells apart. Zero and negative numbers are clamped up like other small values and do
  // not select the defaults, which are for missing values only. Fractions pass through unrounded.
  const struct {
    std::optional<double> width, height;
    double ctl_w, ctl_h, new_w, new_h;
  } cases[] = {
      {std::nullopt, std::nullopt, 1280, 800, 1280, 800},
      {100, 100000, 320, 4320, 480, 4320},
      {1000.5, 600.25, 1000.5, 600.25, 1000.5, 600.25},
      {10, 10, 320, 240, 480, 360},
      {9000, 9000, 7680, 4320, 7680, 4320},
      {400, 300, 400, 300, 480, 360},
      {-5, 0, 320, 240, 480, 360},
  };
  for (const auto& c : cases) {
    WindowSize ctl = clamp_ctl_size(c.width, c.height);
    WindowSize made = clamp_new_window_size(c.width, c.height);
    EXPECT_EQ(ctl.width, c.ctl_w);
    EXPECT_EQ(ctl.height, c.ctl_h);
    EXPECT_EQ(made.width, c.new_w);
    EXPECT_EQ(made.height, c.new_h);
  }
}

TEST(FurtherWindowOptions, FromTheCheckedAddress) {
  auto checked = check_panel_address("HTTPS://Web.Tovak.IR:8443/play?id=7");
  ASSERT_TRUE(checked.has_value());

  auto options = further_window_options(*checked, "tovak-game", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(options.label, "tovak-game");
  // The window gets the parsed form of the address, so the mixed-case scheme and host given above
  // come out in lower case.
  EXPECT_EQ(options.url, "https://web.tovak.ir:8443/play?id=7");
  EXPECT_FALSE(options.local);
  EXPECT_EQ(options.title, build::DEFAULT_WINDOW_TITLE);
  EXPECT_EQ(options.width, 1280);
  EXPECT_EQ(options.height, 800);
  EXPECT_TRUE(options.focused);
  EXPECT_TRUE(options.webview_focus);
  // The panel address, never the address the window opens.
  ASSERT_EQ(options.init_scripts.size(), 1u);
  // Compared as a whole because the order matters: the assignment stands before the bridge script
  // in the same text, so the value is already set when the bridge script runs.
  EXPECT_EQ(options.init_scripts[0], "window.__QX_PANEL_URL=\"" + std::string(build::PANEL_URL) + "\";\n" +
                                         std::string(BRIDGE_SCRIPT));

  // An empty title is a title and is kept; only a missing one gets the default. The size 10 x 9000
  // is clamped on both sides, to 480 and 4320.
  auto titled = further_window_options(*checked, "x", 10, 9000, std::string());
  EXPECT_EQ(titled.title, "");
  EXPECT_EQ(titled.width, 480);
  EXPECT_EQ(titled.height, 4320);
}

// Once the file exists it is complete, because the second instance renames it into place after
// writing; a single read is therefore enough. If it does not appear within 20 seconds, the marker
// text makes the comparison fail readably.
std::string wait_for_contents(const fs::path& path) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(path)) {
      std::ifstream in(path);
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "<not started>";
}

TEST(OpenAppWindow, StartsThisProgramWithTheParsedAddress) {
  std::string dir_template = (fs::temp_directory_path() / "tovak-window-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in place, which is why it gets the
  // string's own buffer.
  ASSERT_NE(::mkdtemp(dir_template.data()), nullptr);
  fs::path dir = dir_template;
  fs::path record = dir / "argv";
  ::setenv(ARGV_FILE_ENV, record.c_str(), 1);
  // The started program inherits the variable set just before, which is what makes it record its
  // arguments instead of running tests.
  auto answer = tovak_open_app_window("HTTPS://WEB.TOVAK.IR/App/Play?Q=\"a b\"");
  ::unsetenv(ARGV_FILE_ENV);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, nullptr);
  // The leading 1 is the argument count: the address arrives as one argument despite its space and
  // quotes. Those are escaped as %20 and %22, the host is in lower case and the path keeps its
  // case.
  EXPECT_EQ(wait_for_contents(record), "1\nhttps://web.tovak.ir/App/Play?Q=%22a%20b%22\n");
  fs::remove_all(dir);
}

TEST(OpenAppWindow, RefusalTexts) {
  // These texts carry no command name in front, unlike those of tovak_open_window.
  const struct {
    const char* address;
    const char* text;
  } cases[] = {
      {"not an address", "bad address"},
      {"http://web.tovak.ir/", "foreign host refused"},
      {"https://app.tovak.ir/", "foreign host refused"},
  };
  for (const auto& c : cases) {
    auto answer = tovak_open_app_window(c.address);
    ASSERT_FALSE(answer.has_value()) << c.address;
    EXPECT_EQ(answer.error(), c.text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the test framework starts; otherwise the second instance would run all the tests
  // again, including the one that starts a further instance.
  if (const char* record = std::getenv(ARGV_FILE_ENV)) {
    // Written under another name in the same folder and then renamed, so the waiting test never
    // reads a half-written record.
    std::ofstream out(std::string(record) + ".part");
    out << (argc - 1) << "\n";
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    // Flushes the record to the file before the rename makes it visible.
    out.close();
    std::rename((std::string(record) + ".part").c_str(), record);
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
