// The window commands' address rule, label rule, size limits and the
// further window's options, apart from the commands that use them.
#pragma once

#include <base/expected.h>
#include <webview-app/app.h>
#include <whatwg-url/url.h>

#include <optional>
#include <string>
#include <string_view>

namespace tovak {

enum class PanelAddressError { NoPanelAddress, BadAddress, ForeignHost };

struct PanelAddress {
  whatwg_url::Url address;  // the page's address as parsed
  whatwg_url::Url panel;    // the panel address it was checked against
};

// Accepts only an https address on the panel's host; port, path, query and
// fragment are free. `panel_url` is parsed afresh at every call.
base::Expected<PanelAddress, PanelAddressError> check_panel_address(std::string_view address,
                                                                    std::string_view panel_url);
base::Expected<PanelAddress, PanelAddressError> check_panel_address(std::string_view address);

inline constexpr std::string_view kDefaultFurtherLabel = "tovak-game";

// The label of a further window: ASCII letters, digits, "_" and "-" only, at
// most 48 of them; "tovak-game" when nothing is left.
std::string sanitize_window_label(const std::optional<std::string>& label);

struct WindowSize {
  double width;
  double height;
};
// The size that "size" of tovak_window_ctl sets.
WindowSize clamp_ctl_size(std::optional<double> width, std::optional<double> height);
// The inner size of a window that tovak_open_window builds.
WindowSize clamp_new_window_size(std::optional<double> width, std::optional<double> height);

// The options of a further window opened at `checked`.
webview_app::WindowOptions further_window_options(const PanelAddress& checked, const std::string& label,
                                                  std::optional<double> width, std::optional<double> height,
                                                  const std::optional<std::string>& title);

}  // namespace tovak
