/*
 * Checks whom the built-in permission table lets through and what it holds. The table is built
 * once and shared read-only by the tests. A list of cases pairs a command key, window label, local
 * flag and page address with the expected verdict; one test runs check on these cases, and another
 * replays them for every allowed key, so that for a listed key only window and page decide.
 * Further tests compare the table's keys, grants and manifests with lists written out here. The
 * last two try label globs and address patterns on their own, outside the table.
 */
#include "build_settings.h"

#include <context/permission_table.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace context {
namespace {

namespace build = tovak::build;

// The static local is built at the first call, inside whichever test runs first, and handed out as
// const, so no test can change it for the next.
const PermissionTable& table() {
  static const PermissionTable t = builtin_permission_table();
  return t;
}

std::string panel_host() { return std::string(build::WEB_ORIGIN.substr(8)); }
// The host part may carry more than a name: the cases pass a port after it or user information
// before it.
std::string https(std::string_view host, std::string_view rest = "/") {
  return "https://" + std::string(host) + std::string(rest);
}
// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// One call of check and its verdict. Cases with local set leave url empty, so their admission
// cannot come from a remote pattern.
struct AdmissionCase {
  std::string what;
  std::string key;
  std::string window;
  bool local;
  std::string url;
  bool admitted;
};

// Near misses stand beside admitted forms. The label "tovak-battle-" passes because the star in
// "tovak-battle-*" may match nothing, while "tovak-battle" lacks the hyphen that the pattern
// spells out.
std::vector<AdmissionCase> admission_cases() {
  const std::string panel = std::string(build::PANEL_URL);
  // The path, query and fragment show that a page is judged by its origin and not by the rest of
  // its address.
  const std::string second = https(build::SECOND_PLATFORM_HOST, "/x?y#z");
  const std::string domain(build::PLATFORM_DOMAIN);
  return {
      {"own command, main, panel page", "tovak_signin_state", "main", false, panel, true},
      {"core command, main, panel page", "plugin:event|listen", "main", false, panel, true},
      {"layer version command", "plugin:app|tovak_webview_version", "main", false, panel, true},
      {"listed but unhandled name passes", "belm_devtools", "main", false, panel, true},
      {"core command outside the default sets", "plugin:window|set_title", "main", false, panel, false},
      {"name nothing defines", "tts_stop2", "main", false, panel, false},
      {"keys are case-sensitive", "TTS_STOP", "main", false, panel, false},
      {"key with a leading space", " tts_stop", "main", false, panel, false},
      {"unlabelled further window", "tovak_signin_state", "tovak-game", false, panel, false},
      {"core command from unlabelled window", "plugin:event|listen", "tovak-game", false, panel, false},
      {"battle prefix alone", "tts_stop", "tovak-battle-", false, panel, true},
      {"battle window", "tts_stop", "tovak-battle-7", false, panel, true},
      {"battle without final hyphen", "tts_stop", "tovak-battle", false, panel, false},
      {"private window", "tts_stop", "private-x", false, panel, true},
      {"private in capitals", "tts_stop", "Private-x", false, panel, false},
      {"label longer than main", "tts_stop", "main2", false, panel, false},
      {"label ending in main", "tts_stop", "xmain", false, panel, false},
      {"empty label", "tts_stop", "", false, panel, false},
      {"second platform host", "tovak_signin_state", "main", false, second, true},
      {"deeper subdomain", "tts_stop", "main", false, https("a.b." + domain), true},
      {"host written in capitals", "tts_stop", "main", false, https(upper(panel_host())), true},
      {"explicit default port", "tts_stop", "main", false, https(panel_host() + ":443"), true},
      {"user information", "tts_stop", "main", false, https("u:p@" + panel_host()), true},
      {"plain http on the panel host", "tovak_signin_state", "main", false, "http://" + panel_host() + "/",
       false},
      {"the registrable domain itself", "tts_stop", "main", false, https(domain), false},
      {"a name that merely ends in the domain", "tts_stop", "main", false, https("evil" + domain), false},
      {"the domain under a foreign one", "tts_stop", "main", false, https(domain + ".example.com"), false},
      {"foreign host", "tts_stop", "main", false, "https://example.com/", false},
      {"other port on the panel host", "tts_stop", "main", false, https(panel_host() + ":8443"), false},
      {"address that does not parse", "tts_stop", "main", false, "not a url", false},
      {"no address", "tts_stop", "main", false, "", false},
      {"local placeholder page", "tovak_signin_state", "main", true, "", true},
      {"local page from unlabelled window", "tovak_signin_state", "tovak-game", true, "", false},
      {"local refused key stays refused", "plugin:window|set_title", "main", true, "", false},
  };
}

TEST(PermissionTable, AdmitsAndRefusesByKeyWindowAndPage) {
  for (const AdmissionCase& c : admission_cases()) {
    SCOPED_TRACE(c.what);
    // The label goes in twice, as window and as web view, the usual case of one view per window.
    // The result is empty on admission and holds the message on refusal.
    const auto refusal = table().check(c.key, c.window, c.window, c.local, c.url);
    if (c.admitted) {
      // The streamed part runs only when the expectation fails, that is, when there is a message
      // to dereference.
      EXPECT_FALSE(refusal.has_value()) << *refusal;
    } else {
      // An assertion rather than an expectation, since the next line dereferences the result; a
      // missing refusal therefore ends the test at that case.
      ASSERT_TRUE(refusal.has_value());
      // An unknown key, a wrong window and a wrong page give the same text, so the message does
      // not tell the caller which condition failed.
      EXPECT_EQ(*refusal, "Command " + c.key + " not allowed by ACL");
    }
  }
}

TEST(PermissionTable, WebViewLabelDoesNotStandInForTheWindowLabel) {
  // True means refused here, as the result is the optional refusal. "main" would match as a window
  // label but arrives as the web view's, and the window "tovak-game" matches no pattern.
  EXPECT_TRUE(table().check("tts_stop", "tovak-game", "main", false, std::string(build::PANEL_URL)));
}

TEST(PermissionTable, EveryAllowedKeyAnswersAlike) {
  for (const AdmissionCase& c : admission_cases()) {
    // A case with an unlisted key is refused for its key, which says nothing about how a listed
    // key would fare from the same window and page.
    if (!table().allowed.contains(c.key)) continue;
    SCOPED_TRACE(c.what);
    for (const auto& [key, grant] : table().allowed) {
      EXPECT_EQ(table().check(key, c.window, c.window, c.local, c.url).has_value(), !c.admitted) << key;
    }
  }
}

TEST(PermissionTable, AllowsTheOwnCommandsAndTheCoreDefaultSets) {
  const PermissionTable& t = table();
  // The 20 own commands plus 92 from the plugins: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28. Adding a
  // command changes this number, one of the counts below and the written-out list in the next
  // test.
  EXPECT_EQ(t.allowed.size(), 112u);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.command_scopes.empty());
  EXPECT_TRUE(t.global_scopes.allow.empty() && t.global_scopes.deny.empty());
  EXPECT_TRUE(t.has_app_manifest);

  std::map<std::string, int> per_plugin;
  int own = 0;
  for (const auto& [key, grant] : t.allowed) {
    if (key.starts_with("plugin:")) {
      const auto bar = key.find('|');
      ASSERT_NE(bar, std::string::npos) << key;
      // Takes the plugin name between "plugin:", seven characters long, and the bar. For
      // "plugin:event|listen" the bar is at 12, so five characters from position 7 give "event".
      ++per_plugin[key.substr(7, bar - 7)];
    } else {
      ++own;
    }
  }
  EXPECT_EQ(own, 20);
  const std::map<std::string, int> expected = {{"app", 8},   {"event", 4},   {"image", 5},
                                               {"menu", 22}, {"path", 8},    {"resources", 1},
                                               {"tray", 12}, {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_plugin, expected);
}

// Every allowed key, written out: a name mistyped or dropped in the lists
// that the table is built from shows here.
TEST(PermissionTable, AllowsExactlyTheListedKeys) {
  std::set<std::string> expected = {
      "belm_devtools",
      "belm_private_window",
      "belm_set_options",
      "tovak_app_ready",
      "tovak_gate_open",
      "tovak_gate_show",
      "tovak_open_app_window",
      "tovak_open_window",
      "tovak_signin_forget",
      "tovak_signin_forget_here",
      "tovak_signin_mint",
      "tovak_signin_share",
      "tovak_signin_state",
      "tovak_update_begin",
      "tovak_update_chunk",
      "tovak_update_install",
      "tovak_window_ctl",
      "tts_available",
      "tts_speak",
      "tts_stop",
  };
  // Command names by plugin, without the "plugin:" prefix. The "app" list also holds
  // tovak_webview_version, which counts towards its eight.
  const std::map<std::string, std::vector<std::string>> core = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "tovak_webview_version", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                  "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                  "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                  "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                  "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  // Joins both parts into the table's key form, for example "plugin:event|listen". A name written
  // twice would vanish in the set; the counts in the test above do not depend on this list.
  for (const auto& [plugin, commands] : core) {
    for (const std::string& c : commands) expected.insert("plugin:" + plugin + "|" + c);
  }
  // Copied into an ordered set so that the comparison covers keys alone, whatever the grants hold.
  std::set<std::string> allowed;
  for (const auto& [key, grant] : table().allowed) allowed.insert(key);
  EXPECT_EQ(allowed, expected);
}

TEST(PermissionTable, EveryGrantCarriesTheSamePatterns) {
  // Compared as vectors, so the order of the patterns counts as well as their text.
  const std::vector<std::string> windows = {"main", "tovak-battle-*", "private-*"};
  const std::vector<std::string> remote = {std::string(build::WEB_ORIGIN),
                                           "https://" + std::string(build::SECOND_PLATFORM_HOST),
                                           "https://*." + std::string(build::PLATFORM_DOMAIN)};
  for (const auto& [key, grant] : table().allowed) {
    SCOPED_TRACE(key);
    std::vector<std::string> w, r;
    for (const auto& g : grant.windows) w.push_back(g.pattern());
    for (const auto& p : grant.remote) r.push_back(p.text());
    EXPECT_EQ(w, windows);
    EXPECT_EQ(r, remote);
    // No web view patterns means that access hangs on the window label; the local flag is what
    // admits the placeholder page, which has no address.
    EXPECT_TRUE(grant.webviews.empty());
    EXPECT_TRUE(grant.local);
  }
}

TEST(PermissionTable, ManifestsFollowTheNamingRule) {
  const PermissionTable& t = table();
  std::vector<std::string> names;
  for (const auto& [name, m] : t.manifests) names.push_back(name);
  // The names are compared in iteration order, which has to be byte order: the underscore sorts
  // before "c", and "core" before the longer names that begin with it.
  EXPECT_EQ(names, (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image",
                                             "core:menu", "core:path", "core:resources", "core:tray",
                                             "core:webview", "core:window"}));

  const PermissionManifest& app = t.manifests.at("__app-acl__");
  EXPECT_FALSE(app.default_set.has_value());
  EXPECT_TRUE(app.named_sets.empty());
  // Two entries for each of the 20 own commands, one that allows it and one that denies it.
  ASSERT_EQ(app.entries.size(), 40u);
  std::set<std::string> allowed_by_app;
  for (const auto& [id, p] : app.entries) {
    SCOPED_TRACE(id);
    EXPECT_EQ(p.permission_id, id);
    const bool allow = id.starts_with("allow-");
    // Past this point an id that does not start with "allow-" is known to start with "deny-",
    // which the choices below rely on.
    ASSERT_TRUE(allow || id.starts_with("deny-"));
    // The list that the id's prefix speaks of must hold the one command, and the opposite list
    // must be empty. Swapped lists would turn a permission into its reverse.
    const auto& named = allow ? p.allow_commands : p.deny_commands;
    const auto& other = allow ? p.deny_commands : p.allow_commands;
    ASSERT_EQ(named.size(), 1u);
    EXPECT_TRUE(other.empty());
    std::string dashed = named[0];
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    // Rebuilds the id from the command: "tts_stop" becomes "tts-stop" and then "allow-tts-stop" or
    // "deny-tts-stop".
    EXPECT_EQ(id, (allow ? "allow-" : "deny-") + dashed);
    if (allow) allowed_by_app.insert(named[0]);
  }
  EXPECT_EQ(allowed_by_app.size(), 20u);
  // Checks one direction only, from manifest to table. The count of 20 own keys in the earlier
  // test rules out extra ones.
  for (const std::string& c : allowed_by_app) EXPECT_TRUE(t.allowed.contains(c)) << c;
  // Spells out one entry in full, as a check that does not lean on the replacement done in the
  // loop.
  EXPECT_EQ(app.entries.at("allow-tovak-signin-forget-here").allow_commands,
            std::vector<std::string>{"tovak_signin_forget_here"});
}

TEST(LabelGlob, MatchesWholeLabelsWithStars) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {
      {"*", "", true},          {"*", "anything", true},  {"a*b*c", "abc", true},  {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false}, {"a*b*c", "abcbc", true}, {"**", "x", true},       {"ab", "abc", false},
      {"abc", "ab", false},     {"*-x", "a-x-x", true},   {"*-x", "a-x-y", false}, {"", "", true},
  };
  // A pattern without a star has to equal the whole label, so "ab" fails on "abc" and "abc" on
  // "ab".
  for (const Case& c : cases) {
    EXPECT_EQ(LabelGlob(c.pattern).matches(c.label), c.match) << c.pattern << " ~ " << c.label;
  }
}

TEST(UrlPattern, RefusesPatternsOutsideItsForm) {
  // A star is accepted only as the whole first label with a name after it. Ports, user
  // information, queries and real paths are refused, as is a scheme in capitals. A bad pattern
  // throws instead of compiling to something that matches nothing.
  for (const char* bad : {"", "web.tovak.ir", "://host", "HTTPS://host", "https://", "https://*",
                          "https://a.*.b", "https://*a.b", "https://host:8443", "https://u@host",
                          "https://host/path", "https://host?q", "https://ho st"}) {
    EXPECT_THROW(UrlPattern::compile(bad), std::invalid_argument) << bad;
  }
  for (const char* good : {"https://host", "https://host/", "https://host/*", "https://*.a.b"}) {
    EXPECT_NO_THROW(UrlPattern::compile(good)) << good;
  }
}

}  // namespace
}  // namespace context
