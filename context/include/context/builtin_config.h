// The application's built-in configuration: its identity, the switches that
// shape every page the webview layer loads, and packaging information. There
// is no configuration file; every value here is a constant of the build.
#pragma once

#include <base/expected.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace context {

// A semantic version: major.minor.patch, an optional "-" pre-release part and
// an optional "+" build-metadata part (semver.org 2.0.0).
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // without the "-"; empty when there is none
  std::string build;  // without the "+"; empty when there is none

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Parses `text` as a whole; the error says what is wrong.
base::Expected<SemVer, std::string> parse_semver(std::string_view text);

struct AssetProtocol {
  bool enabled = false;
  std::vector<std::string> scope;
};

// The package information, filled from its own copy of the identity.
struct PackageInfo {
  std::string product_name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct BuiltinConfig {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
  std::string frontend_dir;  // relative to the configuration's folder; build time only
  bool global_api = false;
  bool gtk_app_id = false;
  bool freeze_prototype = false;
  std::vector<std::string> declared_windows;  // labels of windows the layer would open itself
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool keep_content_security_policy_unamended = false;
  std::optional<std::map<std::string, std::string>> extra_headers;
  AssetProtocol asset_protocol;
  bool isolation = false;
  std::optional<nlohmann::json> tray_icon;
  std::map<std::string, nlohmann::json> plugin_settings;
  std::vector<std::string> bundle_icons;  // packaging only
  PackageInfo package;
};

// The built-in configuration; throws std::runtime_error if a built-in value
// does not parse.
BuiltinConfig builtin_config();

}  // namespace context
