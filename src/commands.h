// The bodies of the page commands that dispatch_command runs. Inline bodies
// answer at once on the main thread; task bodies are coroutines on the async
// run time. Every body answers its success value as JSON, or a failure text.
#pragma once

#include <async-runtime/runtime.h>
#include <base/expected.h>
#include <webview-app/app.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovak {

class UpdateSlot;

using Json = nlohmann::json;
using CommandResult = base::Expected<Json, std::string>;

// Speech (inline).
CommandResult tts_stop();
CommandResult tts_speak(const std::string& text, const std::optional<std::string>& lang,
                        std::optional<float> rate);
CommandResult tts_available();

// Windows.
CommandResult tovak_gate_open(const webview_app::Window& window);
CommandResult tovak_gate_show(const webview_app::Window& window);
CommandResult tovak_app_ready(const webview_app::Window& window);
async_runtime::Task<CommandResult> tovak_window_ctl(webview_app::Window window, std::string op,
                                                    std::optional<double> width,
                                                    std::optional<double> height);
async_runtime::Task<CommandResult> tovak_open_window(webview_app::AppHandle app, std::string url,
                                                     std::optional<double> width,
                                                     std::optional<double> height,
                                                     std::optional<std::string> label,
                                                     std::optional<std::string> title);
CommandResult tovak_open_app_window(const std::string& url);

// Update installer (inline).
CommandResult tovak_update_begin(UpdateSlot& slot, const std::string& filename,
                                 std::optional<std::uint64_t> total);
CommandResult tovak_update_chunk(const webview_app::AppHandle& app, UpdateSlot& slot, std::string_view data);
CommandResult tovak_update_install(const webview_app::AppHandle& app, UpdateSlot& slot);

// Shared sign-in.
CommandResult tovak_signin_state(const webview_app::Window& window);
async_runtime::Task<CommandResult> tovak_signin_mint(webview_app::Window window, std::string access);
async_runtime::Task<CommandResult> tovak_signin_share(webview_app::Window window, std::string ticket);
async_runtime::Task<CommandResult> tovak_signin_forget();
async_runtime::Task<CommandResult> tovak_signin_forget_here(webview_app::Window window);

}  // namespace tovak
