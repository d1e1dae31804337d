#include "build_settings.h"

#include <context/app_commands.h>
#include <context/app_context.h>
#include <context/permission_table.h>
#include <webview-app/core_plugins.h>
#include <whatwg-url/url.h>

#include <cstddef>
#include <iterator>
#include <stdexcept>

namespace context {

bool LabelGlob::matches(std::string_view label) const noexcept {
  const std::string_view p = pattern_;
  std::size_t pi = 0, li = 0;
  // Where the last "*" was seen, and the label position it is tried from.
  std::size_t star = std::string_view::npos, resume = 0;
  while (li < label.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      resume = li;
    } else if (pi < p.size() && p[pi] == label[li]) {
      ++pi;
      ++li;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      li = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

UrlPattern UrlPattern::compile(std::string_view text) {
  const auto fail = [text](const char* why) {
    return std::invalid_argument("URL pattern \"" + std::string(text) + "\": " + why);
  };
  UrlPattern pattern;
  pattern.text_ = std::string(text);

  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) throw fail("no scheme");
  const std::string_view scheme = text.substr(0, sep);
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = scheme[i];
    const bool alpha = c >= 'a' && c <= 'z';
    if (!(alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) {
      throw fail("the scheme must be a literal lower-case scheme");
    }
  }
  pattern.scheme_ = std::string(scheme);

  const std::string_view after = text.substr(sep + 3);
  const std::size_t host_end = after.find_first_of("/?#");
  std::string_view host = after.substr(0, host_end);
  const std::string_view tail =
      host_end == std::string_view::npos ? std::string_view() : after.substr(host_end);
  // Absent, empty and "/" paths widen to any path; an explicit "/*" says the same.
  if (!(tail.empty() || tail == "/" || tail == "/*")) {
    throw fail("only patterns of a scheme and a host are supported");
  }
  if (host.find_first_of("@:") != std::string_view::npos) {
    throw fail("user information and ports are not supported");
  }
  if (host.starts_with("*.")) {
    pattern.host_wildcard_ = true;
    host.remove_prefix(2);
  }
  if (host.empty() || host.find('*') != std::string_view::npos) {
    throw fail("the host must be a domain, optionally after a leading \"*.\"");
  }
  auto serialized = whatwg_url::parse_host(host);
  if (!serialized || serialized->empty()) throw fail("the host does not parse");
  pattern.host_ = pattern.host_wildcard_ ? "." + *serialized : *serialized;
  return pattern;
}

bool UrlPattern::matches(std::string_view address) const {
  const auto url = whatwg_url::Url::parse(address);
  if (!url || url->scheme() != scheme_) return false;
  // The parser drops a port that is the scheme's default, so any port left
  // is one the pattern does not name.
  if (url->port_number().has_value()) return false;
  const auto& host = url->serialized_host();
  if (!host) return false;
  return host_wildcard_ ? host->ends_with(host_) : *host == host_;
}

std::optional<std::string> PermissionTable::check(std::string_view key, std::string_view window_label,
                                                  std::string_view webview_label, bool local,
                                                  std::string_view url) const {
  const auto refuse = [key] { return "Command " + std::string(key) + " not allowed by ACL"; };
  if (denied.contains(key)) return refuse();
  const auto it = allowed.find(key);
  if (it == allowed.end()) return refuse();
  const CommandGrant& grant = it->second;

  bool origin_ok = false;
  if (local) {
    origin_ok = grant.local;
  } else {
    for (const UrlPattern& p : grant.remote) {
      if (p.matches(url)) {
        origin_ok = true;
        break;
      }
    }
  }
  if (!origin_ok) return refuse();

  for (const LabelGlob& g : grant.webviews) {
    if (g.matches(webview_label)) return std::nullopt;
  }
  for (const LabelGlob& g : grant.windows) {
    if (g.matches(window_label)) return std::nullopt;
  }
  return refuse();
}

namespace {

// The program's own commands: those that the shell dispatches and those
// that pass the table unhandled.
#define TOVAK_DISPATCHED_NAME(name, ...) #name,
#define TOVAK_UNDISPATCHED_NAME(name) #name,
constexpr std::string_view kAppCommands[] = {TOVAK_DISPATCHED_COMMANDS(TOVAK_DISPATCHED_NAME)
                                                 TOVAK_UNDISPATCHED_COMMANDS(TOVAK_UNDISPATCHED_NAME)};
#undef TOVAK_UNDISPATCHED_NAME
#undef TOVAK_DISPATCHED_NAME
static_assert(webview_app::core::all_distinct(kAppCommands),
              "an own command is listed once, either dispatched or not");

// A command's permission id suffix: its name with "_" written as "-".
std::string permission_suffix(std::string_view command) {
  std::string s(command);
  for (char& c : s) {
    if (c == '_') c = '-';
  }
  return s;
}

PermissionManifest app_manifest() {
  PermissionManifest m;
  for (std::string_view c : kAppCommands) {
    const std::string suffix = permission_suffix(c);
    const std::string allow = "allow-" + suffix, deny = "deny-" + suffix;
    m.entries.emplace(allow, AppPermission{allow, {std::string(c)}, {}});
    m.entries.emplace(deny, AppPermission{deny, {}, {std::string(c)}});
  }
  return m;
}

// The webview layer's core plugins, each with the commands that its default
// set allows.
void add_core_manifests(std::map<std::string, PermissionManifest>& manifests) {
  PermissionManifest core;
  core.default_set.emplace();
  for (const webview_app::core::Plugin& d : webview_app::core::kPlugins) {
    const std::string name = "core:" + std::string(d.name);
    PermissionManifest m;
    m.default_set.emplace();
    const auto allow = [&m](std::string_view c) {
      const std::string id = "allow-" + permission_suffix(c);
      m.entries.emplace(id, AppPermission{id, {std::string(c)}, {}});
      m.default_set->push_back(id);
    };
    for (std::string_view c : d.commands) allow(c);
    // The layer answers its version under the name that this program gives it.
    if (d.name == "app") allow(layer_names().version_command);
    manifests.emplace(name, std::move(m));
    core.default_set->push_back(name);
  }
  manifests.emplace("core", std::move(core));
}

CommandGrant compile_grant() {
  CommandGrant grant;
  for (const char* w : {"main", "tovak-battle-*", "private-*"}) grant.windows.emplace_back(w);
  grant.local = true;
  grant.remote.push_back(UrlPattern::compile(tovak::build::WEB_ORIGIN));
  grant.remote.push_back(UrlPattern::compile("https://" + std::string(tovak::build::SECOND_PLATFORM_HOST)));
  grant.remote.push_back(UrlPattern::compile("https://*." + std::string(tovak::build::PLATFORM_DOMAIN)));
  return grant;
}

}  // namespace

PermissionTable builtin_permission_table() {
  PermissionTable table;
  table.manifests.emplace("__app-acl__", app_manifest());
  add_core_manifests(table.manifests);
  table.has_app_manifest = true;

  // The one capability: the core default set and the allow permission of
  // every own command, all under one grant whose patterns compile here once.
  const CommandGrant grant = compile_grant();
  const PermissionManifest& core = table.manifests.at("core");
  for (const std::string& module : *core.default_set) {
    const PermissionManifest& m = table.manifests.at(module);
    const std::string prefix = "plugin:" + module.substr(module.find(':') + 1) + "|";
    for (const std::string& id : *m.default_set) {
      for (const std::string& c : m.entries.at(id).allow_commands) {
        table.allowed.emplace(prefix + c, grant);
      }
    }
  }
  const PermissionManifest& own = table.manifests.at("__app-acl__");
  for (std::string_view c : kAppCommands) {
    for (const std::string& allowed : own.entries.at("allow-" + permission_suffix(c)).allow_commands) {
      table.allowed.emplace(allowed, grant);
    }
  }
  return table;
}

}  // namespace context
