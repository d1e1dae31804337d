#include "window_commands.h"

#include "build_settings.h"
#include "commands.h"
#include "init_script.h"
#include "own_page.h"
#include "process.h"
#include "update.h"

#include <base/errno_text.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tovak {
namespace {

using base::unexpected;

constexpr std::size_t kMaxLabelChars = 48;

struct Limits {
  double default_value;
  double minimum;
  double maximum;
};

double clamp_to(std::optional<double> value, Limits limits) {
  double v = value.value_or(limits.default_value);
  if (v < limits.minimum) v = limits.minimum;
  if (v > limits.maximum) v = limits.maximum;
  return v;
}

CommandResult fail(std::string text) { return unexpected(std::move(text)); }

CommandResult from_status(const base::Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

}  // namespace

base::Expected<PanelAddress, PanelAddressError> check_panel_address(std::string_view address,
                                                                    std::string_view panel_url) {
  auto panel = whatwg_url::Url::parse(panel_url);
  if (!panel) return unexpected(PanelAddressError::NoPanelAddress);
  auto parsed = whatwg_url::Url::parse(address);
  if (!parsed) return unexpected(PanelAddressError::BadAddress);
  if (parsed->scheme() != "https" || !parsed->serialized_host()) {
    return unexpected(PanelAddressError::ForeignHost);
  }
  if (parsed->serialized_host() != panel->serialized_host()) {
    return unexpected(PanelAddressError::ForeignHost);
  }
  return PanelAddress{std::move(*parsed), std::move(*panel)};
}

base::Expected<PanelAddress, PanelAddressError> check_panel_address(std::string_view address) {
  return check_panel_address(address, build::PANEL_URL);
}

std::string sanitize_window_label(const std::optional<std::string>& label) {
  std::string kept;
  if (label) {
    for (char c : *label) {
      if (kept.size() == kMaxLabelChars) break;
      bool allowed =
          (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      if (allowed) kept.push_back(c);
    }
  }
  if (kept.empty()) return std::string(kDefaultFurtherLabel);
  return kept;
}

WindowSize clamp_ctl_size(std::optional<double> width, std::optional<double> height) {
  return {clamp_to(width, {1280, 320, 7680}), clamp_to(height, {800, 240, 4320})};
}

WindowSize clamp_new_window_size(std::optional<double> width, std::optional<double> height) {
  return {clamp_to(width, {1280, 480, 7680}), clamp_to(height, {800, 360, 4320})};
}

webview_app::WindowOptions further_window_options(const PanelAddress& checked, const std::string& label,
                                                  std::optional<double> width, std::optional<double> height,
                                                  const std::optional<std::string>& title) {
  webview_app::WindowOptions options;
  options.label = label;
  options.url = checked.address.href();
  options.local = false;
  options.title = title ? *title : std::string(build::DEFAULT_WINDOW_TITLE);
  WindowSize size = clamp_new_window_size(width, height);
  options.width = size.width;
  options.height = size.height;
  options.focused = true;
  options.webview_focus = true;
  options.init_scripts = {init_script(checked.panel.href())};
  return options;
}

CommandResult tovak_gate_open(const webview_app::Window& window) {
  if (!is_own_page(window)) return fail("gate: not the application's own page");
  return from_status(window.show());
}

CommandResult tovak_gate_show(const webview_app::Window& window) { return tovak_gate_open(window); }

CommandResult tovak_app_ready(const webview_app::Window& window) {
  if (!is_own_page(window)) return fail("ready: not the application's own page");
  return Json(nullptr);
}

async_runtime::Task<CommandResult> tovak_window_ctl(webview_app::Window window, std::string op,
                                                    std::optional<double> width,
                                                    std::optional<double> height) {
  if (op == "size") {
    WindowSize size = clamp_ctl_size(width, height);
    (void)window.set_fullscreen(false);
    (void)window.unmaximize();
    base::Status resized = window.set_inner_size(size.width, size.height);
    if (!resized) co_return fail(resized.error());
    (void)window.center();
    co_return Json(nullptr);
  }
  if (op == "close") co_return from_status(window.close());
  if (op == "front") {
    (void)window.show();
    co_return from_status(window.set_focus());
  }
  if (op == "framed") co_return from_status(window.set_decorations(true));
  if (op == "frameless") co_return from_status(window.set_decorations(false));
  if (op == "maximize") co_return from_status(window.maximize());
  if (op == "fullscreen") co_return from_status(window.set_fullscreen(true));
  co_return fail("tovak_window_ctl: unknown op");
}

async_runtime::Task<CommandResult> tovak_open_window(webview_app::AppHandle app, std::string url,
                                                     std::optional<double> width,
                                                     std::optional<double> height,
                                                     std::optional<std::string> label,
                                                     std::optional<std::string> title) {
  auto checked = check_panel_address(url);
  if (!checked) {
    switch (checked.error()) {
      case PanelAddressError::NoPanelAddress:
        co_return fail("tovak_open_window: no panel address");
      case PanelAddressError::BadAddress:
        co_return fail("tovak_open_window: bad address");
      case PanelAddressError::ForeignHost:
        co_return fail("tovak_open_window: foreign host refused");
    }
  }
  std::string name = sanitize_window_label(label);
  if (auto existing = app.get_window(name)) {
    (void)existing->show();
    (void)existing->set_focus();
    co_return Json(nullptr);
  }
  auto built = app.build_window(further_window_options(*checked, name, width, height, title));
  if (!built) co_return fail(built.error());
  (void)built->set_focus();
  co_return Json(nullptr);
}

CommandResult tovak_open_app_window(const std::string& url) {
  auto checked = check_panel_address(url);
  if (!checked) {
    switch (checked.error()) {
      case PanelAddressError::NoPanelAddress:
        return fail("tovak_open_app_window: no panel address");
      case PanelAddressError::BadAddress:
        return fail("bad address");
      case PanelAddressError::ForeignHost:
        return fail("foreign host refused");
    }
  }
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(base::system_error_text(ec.value()));

  // The address goes over as one argument of its own, straight to the
  // program: no shell sees it.
  std::string program = exe.native();
  std::string address = checked->address.href();
  auto started = start_unwaited_process({program, address}, Output::Inherit, Lookup::Exact);
  if (!started) return fail(base::system_error_text(started.error()));
  return Json(nullptr);
}

}  // namespace tovak
