#include <base/version.h>
#include <context/builtin_config.h>

#include <stdexcept>

namespace context {

BuiltinConfig builtin_config() {
  BuiltinConfig c;
  c.product_name = "Tovak-bookmarks";
  c.version = std::string(base::PROJECT_VERSION);
  c.identifier = "io.tovak.desktop.bookmarks";
  c.asset_protocol = AssetProtocol{.enabled = false, .scope = {}};
  c.frontend_dir = "../dist-stub";
  c.bundle_icons = {
      "desktop-icons/32x32.png", "desktop-icons/128x128.png", "desktop-icons/128x128@2x.png",
      "desktop-icons/icon.png",  "desktop-icons/icon.ico",
  };
  c.authors = "Tovak";
  c.description = "Tovak desktop standalone \u2014 bookmarks";
  c.package_name = "tovak_bookmarks";
  c.global_api = true;
  c.gtk_app_id = false;
  c.freeze_prototype = false;
  c.isolation = false;

  auto version = parse_semver(c.version);
  if (!version) throw std::runtime_error(version.error());
  c.package = PackageInfo{
      .product_name = c.product_name,
      .version = std::move(*version),
      .authors = c.authors,
      .description = c.description,
      .package_name = c.package_name,
  };
  return c;
}

}  // namespace context
