// Start-up decisions: mode flags, environment defaults, the start address,
// the window title, the boot language and script literals.
#include "startup.h"

#include "build_settings.h"
#include "init_script.h"
#include "script_literal.h"
#include "scripts/bridge_script.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tovak {
namespace {

const std::string kPanel(build::PANEL_URL);
const std::string kPersian = "\xD9\x86\xD8\xB4\xD8\xA7\xD9\x86\xDA\xA9\xE2\x80\x8C\xD9\x87\xD8\xA7";

// Sets or unsets variables for one case and restores them afterwards.
class EnvScope {
 public:
  // Each call records the value just before its own change, even for a name already set in this
  // scope, so one name may be saved several times. An empty string and nullopt are different
  // cases: the first leaves the variable present but empty, the second removes it.
  void set(const char* name, std::optional<std::string> value) {
    if (const char* old = std::getenv(name)) {
      // The old value is copied before the change, because the pointer from getenv may no longer
      // be valid after setenv or unsetenv.
      saved_.push_back({name, std::string(old)});
    } else {
      saved_.push_back({name, std::nullopt});
    }
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvScope() {
    // Undone from last to first, which matters when a name was set twice. If a variable held "0"
    // and was set to "x" and then unset, the saved values are "0" and "x"; going backwards ends on
    // "0", while going forwards would leave "x" behind.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ModeTest, FlagsAnywhereAsWholeArguments) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
  };
  // With both flags present SigninState wins, whichever comes first. A flag counts only as an
  // exact match, so a value after it, other letter case or a leading space all leave Mode::Window.
  const Case cases[] = {
      {{"tovak-bookmarks"}, Mode::Window},
      {{"tovak-bookmarks", "--tovak-signin-state"}, Mode::SigninState},
      {{"tovak-bookmarks", "--tovak-signout"}, Mode::Signout},
      {{"tovak-bookmarks", "--tovak-signout", "--tovak-signin-state"}, Mode::SigninState},
      {{"tovak-bookmarks", "--tovak-signin-state", "--tovak-signout"}, Mode::SigninState},
      {{"tovak-bookmarks", kPanel, "--tovak-signout"}, Mode::Signout},
      {{"--tovak-signout"}, Mode::Signout},  // the program's own name is searched too
      {{"tovak-bookmarks", "--tovak-signout=1"}, Mode::Window},
      {{"tovak-bookmarks", "--TOVAK-SIGNOUT"}, Mode::Window},
      {{"tovak-bookmarks", " --tovak-signin-state"}, Mode::Window},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(select_mode(c.args), c.mode) << c.args.back();
  }
}

TEST(EnvDefaultsTest, SetOnlyWhenAbsent) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
  };
  // A variable that is present but empty counts as set and stays empty; only an absent one becomes
  // "1".
  const Case cases[] = {{std::nullopt, "1"}, {"", ""}, {"0", "0"}};
  for (const auto& c : cases) {
    for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
      // Declared inside the inner loop, so each pass restores the environment before the next one
      // begins.
      EnvScope env;
      env.set("WEBKIT_DISABLE_DMABUF_RENDERER", "x");
      env.set("WEBKIT_DISABLE_COMPOSITING_MODE", "x");
      // Overwrites the "x" of the variable under test and leaves the other at "x", which shows
      // that each default is decided separately.
      env.set(name, c.before);
      apply_env_defaults();
      // Stops the test here on null, since the next line compares the result with a std::string,
      // which needs a real C string.
      ASSERT_NE(std::getenv(name), nullptr);
      EXPECT_EQ(std::getenv(name), c.after) << name;
      // The other variable keeps its own value.
      const char* other = std::string(name) == "WEBKIT_DISABLE_DMABUF_RENDERER"
                              ? "WEBKIT_DISABLE_COMPOSITING_MODE"
                              : "WEBKIT_DISABLE_DMABUF_RENDERER";
      EXPECT_STREQ(std::getenv(other), "x");
    }
  }
}

TEST(StartUrlTest, AcceptsHttpsOnThePanelHostAsTyped) {
  struct Case {
    std::vector<std::string> args;
    std::string start_url;
  };
  // An accepted address comes back byte for byte, with its letter case, port and user part kept,
  // though the host is matched without regard to case. Plain http, another host, a missing scheme
  // or a broken address falls back to kPanel. So does a good address that follows another
  // argument, as the last row shows.
  const Case cases[] = {
      {{"p"}, kPanel},
      {{"p", "https://web.tovak.ir/app/bookmarks/list?x=1#f"},
       "https://web.tovak.ir/app/bookmarks/list?x=1#f"},
      {{"p", "HTTPS://WEB.TOVAK.IR/App"}, "HTTPS://WEB.TOVAK.IR/App"},
      {{"p", "https://web.tovak.ir:8443/x"}, "https://web.tovak.ir:8443/x"},
      {{"p", "https://user:pw@web.tovak.ir/"}, "https://user:pw@web.tovak.ir/"},
      {{"p", "http://web.tovak.ir/app/bookmarks"}, kPanel},
      {{"p", "https://app.tovak.ir/app/bookmarks"}, kPanel},
      {{"p", "https://tovak.ir/"}, kPanel},
      {{"p", "web.tovak.ir/app"}, kPanel},
      {{"p", "https://[::1"}, kPanel},
      {{"p", ""}, kPanel},
      {{"p", "--verbose", "https://web.tovak.ir/app/other"}, kPanel},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_start_url(c.args), c.start_url) << c.args.back();
  }
}

TEST(WindowTitleTest, FollowsTheLocale) {
  using V = std::optional<std::string>;
  struct Case {
    V lc_all, lc_messages, lang, language;
    bool persian;
  };
  const V unset;
  // The first of LC_ALL, LC_MESSAGES and LANG that is neither blank nor invalid UTF-8 gives the
  // locale. With no locale, or with C, C.UTF-8 or POSIX in exact case, LANGUAGE is ignored.
  // Otherwise its first non-blank entry decides: "en:fa" is not Persian, " : fa" is, and " : : "
  // leaves the decision to the locale. The language part must match whole, so "fa@latin" counts
  // and "farsi" does not.
  const Case cases[] = {
      {unset, unset, unset, unset, false},
      {unset, unset, unset, "fa", false},
      {unset, unset, "fa_IR.UTF-8", unset, true},
      {"", unset, "fa_IR", unset, true},
      {"en_US.UTF-8", unset, "fa_IR", unset, false},
      {unset, "fa_IR", "en_US", unset, true},
      {unset, unset, "C", "fa", false},
      {unset, unset, "C.UTF-8", "fa", false},
      {unset, unset, "POSIX", "fa", false},
      {unset, unset, "c", "fa", true},
      {unset, unset, "en_US.UTF-8", "fa:en", true},
      {unset, unset, "en_US.UTF-8", "en:fa", false},
      {unset, unset, "en_US.UTF-8", " : fa", true},
      {unset, unset, "fa_IR", " : : ", true},
      {unset, unset, "FA", unset, true},
      {unset, unset, "prs_AF", unset, true},
      {unset, unset, "fa@latin", unset, true},
      {unset, unset, "farsi", unset, false},
      {unset, unset, "  fa_IR \n", unset, true},
      {"   ", unset, "fa", unset, true},
      {"\xff\xfe", unset, "fa", unset, true},  // not UTF-8: as if unset
      {unset, unset, "en", "\xff", false},
  };
  for (const auto& c : cases) {
    EnvScope env;
    // All four variables are set or removed for each row, so the locale of the machine running the
    // test cannot change the result.
    env.set("LC_ALL", c.lc_all);
    env.set("LC_MESSAGES", c.lc_messages);
    env.set("LANG", c.lang);
    env.set("LANGUAGE", c.language);
    EXPECT_EQ(window_title(), c.persian ? kPersian : "Bookmarks")
        << c.lang.value_or("-") << " / " << c.language.value_or("-");
  }
}

TEST(BootLanguageTest, FirstTwoByteLanguagePrefix) {
  using V = std::optional<std::string>;
  struct Case {
    V lc_all, lc_messages, lang;
    std::string expected;
  };
  const V unset;
  // Unlike the window title, a variable whose language part is not two bytes long is passed over
  // and the next one is tried: "C" in LC_MESSAGES gives way to "fa_IR.UTF-8" in LANG. Spaces are
  // not trimmed, so " en_US" has a three-byte language part and yields nothing.
  const Case cases[] = {
      {unset, "C", "fa_IR.UTF-8", "fa"},
      {"", unset, "de_DE@euro", "de"},
      {unset, unset, "EN-us", "en"},
      {unset, unset, "ast_ES", ""},
      {unset, unset, unset, ""},
      {unset, unset, " en_US", ""},
      {"pt_BR", "fa", "de", "pt"},
      {unset, unset, "\xC3\x89N", ""},  // lower-cased by Unicode rules to
                                        // 3 bytes: skipped
      {"\xff", unset, "fr", "fr"},
  };
  for (const auto& c : cases) {
    EnvScope env;
    env.set("LC_ALL", c.lc_all);
    env.set("LC_MESSAGES", c.lc_messages);
    env.set("LANG", c.lang);
    const std::string got = boot_language();
    // The expected values are either two bytes long or empty; the rows with no usable language
    // take the else branch and name LANG on failure.
    if (c.expected.size() == 2) {
      EXPECT_EQ(got, c.expected);
    } else {
      EXPECT_EQ(got, "") << c.lang.value_or("-");
    }
  }
}

TEST(ScriptLiteralTest, EscapesWhatAScriptCannotCarry) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {kPanel, std::string("\"") + kPanel + "\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"it's", "\"it's\""},
      {"a b", "\"a b\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"\xC2\xA0", "\"\\u{a0}\""},        // no-break space (Zs)
      {"\xE2\x80\xA8", "\"\\u{2028}\""},  // line separator
      {"\xE2\x80\x8C", "\"\\u{200c}\""},  // zero width non-joiner (Cf)
      {"e\xCC\x81", "\"e\\u{301}\""},     // combining acute (Grapheme_Extend)
      {"\xD9\x86", "\"\xD9\x86\""},       // Arabic letter: printable
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xEE\x80\x80", "\"\\u{e000}\""},  // private use
      {"\xff", "\"\xEF\xBF\xBD\""},       // broken UTF-8 never reaches the script
  };
  for (const auto& c : cases) {
    EXPECT_EQ(script_literal(c.in), c.out);
  }
}

// The main window's prefix carries the boot language, a further window's
// does not; the values are script literals, and the bridge follows unchanged.
TEST(InitScriptTest, PrefixLinesThenTheBridge) {
  const std::string bridge(BRIDGE_SCRIPT);
  struct Case {
    std::string panel_url;
    std::optional<std::string> boot_language;
    std::string prefix;
  } cases[] = {
      {"https://web.tovak.ir/app/bookmarks", "fa",
       "window.__QX_PANEL_URL=\"https://web.tovak.ir/app/bookmarks\";\nwindow.__QX_BOOT_LANG=\"fa\";\n"},
      {"https://web.tovak.ir/app/bookmarks?q=\"x\"", "",
       "window.__QX_PANEL_URL=\"https://web.tovak.ir/app/bookmarks?q=\\\"x\\\"\";\n"
       "window.__QX_BOOT_LANG=\"\";\n"},
      {"https://web.tovak.ir/app/bookmarks", std::nullopt,
       "window.__QX_PANEL_URL=\"https://web.tovak.ir/app/bookmarks\";\n"},
  };
  for (const auto& c : cases) {
    // An empty language and no language are different: "" still writes the __QX_BOOT_LANG line
    // with an empty literal, while nullopt selects the one-argument call, which leaves the line
    // out.
    const std::string script =
        c.boot_language ? init_script(c.panel_url, *c.boot_language) : init_script(c.panel_url);
    // Comparing the whole text also fixes the order: the window variables are assigned before any
    // of the bridge runs.
    EXPECT_EQ(script, c.prefix + bridge) << c.panel_url;
  }
}

TEST(BeginsWithHttpTest, IgnoresCase) {
  EXPECT_TRUE(begins_with_http("https://x"));
  EXPECT_TRUE(begins_with_http("HTTPS://x"));
  // Only the four letters are needed, with nothing after them; one letter fewer, or an empty
  // string, is answered with false.
  EXPECT_TRUE(begins_with_http("http"));
  EXPECT_FALSE(begins_with_http("htt"));
  EXPECT_FALSE(begins_with_http("tovak://index.html"));
  EXPECT_FALSE(begins_with_http(""));
}

}  // namespace
}  // namespace tovak
