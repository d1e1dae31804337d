// Which page commands may be invoked, from which windows and from which
// pages. The table is literal data of the build, compiled once; a call only
// looks its key up and matches the already compiled patterns.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace context {

// A window or web-view label pattern: "*" matches any run of characters,
// every other character matches itself; the pattern covers the whole label.
class LabelGlob {
 public:
  explicit LabelGlob(std::string pattern) : pattern_(std::move(pattern)) {}
  bool matches(std::string_view label) const noexcept;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
};

// A compiled remote-page pattern: a literal scheme, a host that is either
// exact or "*." and a domain (any run of characters, then "." and the
// domain), the scheme's default port, and any user information, path, query
// and fragment.
class UrlPattern {
 public:
  // Throws std::invalid_argument when `text` is not a pattern of that form.
  static UrlPattern compile(std::string_view text);
  // `address` is the page's current address; an address that does not parse
  // matches nothing.
  bool matches(std::string_view address) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;  // serialized; for a wildcard host, the text after "*"
  bool host_wildcard_ = false;
};

struct CommandGrant {
  std::vector<LabelGlob> windows;
  std::vector<LabelGlob> webviews;
  bool local = false;
  std::vector<UrlPattern> remote;
};

struct AppPermission {
  std::string permission_id;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
};

struct PermissionManifest {
  std::map<std::string, AppPermission> entries;
  // Permission ids granted by default (for "core": the manifests whose
  // default sets it bundles); nothing when the manifest grants nothing.
  std::optional<std::vector<std::string>> default_set;
  std::map<std::string, std::vector<std::string>> named_sets;
};

struct Scopes {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

class PermissionTable {
 public:
  std::map<std::string, PermissionManifest> manifests;
  std::map<std::string, CommandGrant, std::less<>> allowed;
  std::map<std::string, CommandGrant, std::less<>> denied;
  std::map<std::string, Scopes, std::less<>> command_scopes;
  Scopes global_scopes;
  // True because `manifests` holds the program's own set. `check` applies the
  // same rules to the program's own keys as to the "plugin:" keys; it never
  // lets an own key through unchecked.
  bool has_app_manifest = false;

  // Admission of one call. `local` is true when the page is the application's
  // own local content; otherwise `url` is the page's current address.
  // Nothing when admitted; otherwise the refusal text for the page.
  std::optional<std::string> check(std::string_view key, std::string_view window_label,
                                   std::string_view webview_label, bool local, std::string_view url) const;
};

// The built-in table; throws std::invalid_argument if a built-in pattern
// does not compile.
PermissionTable builtin_permission_table();

}  // namespace context
