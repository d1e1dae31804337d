// The bodies of the page commands that dispatch_command runs. Inline bodies
// answer at once on the main thread; task bodies are coroutines on the async
// run time. Every body answers its success value as JSON, or a failure text.
#pragma once

#include <base/expected.h>
#include <rt/runtime.h>
#include <webview/app.h>

#include <cstdint>
#include <optional>
#include <string>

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
CommandResult tovak_gate_open(const webview::Window& window);
CommandResult tovak_gate_show(const webview::Window& window);
CommandResult tovak_app_ready(const webview::Window& window);
rt::Task<CommandResult> tovak_window_ctl(webview::Window window, std::string op, std::optional<double> width,
                                         std::optional<double> height);
rt::Task<CommandResult> tovak_open_window(webview::AppHandle app, std::string url,
                                          std::optional<double> width, std::optional<double> height,
                                          std::optional<std::string> label, std::optional<std::string> title);
CommandResult tovak_open_app_window(const std::string& url);

// Update installer (inline).
CommandResult tovak_update_begin(UpdateSlot& slot, const std::string& filename,
                                 std::optional<std::uint64_t> total);
CommandResult tovak_update_chunk(const webview::AppHandle& app, UpdateSlot& slot, const std::string& data);
CommandResult tovak_update_install(const webview::AppHandle& app, UpdateSlot& slot);

// Shared sign-in.
CommandResult tovak_signin_state(const webview::Window& window);
rt::Task<CommandResult> tovak_signin_mint(webview::Window window, std::string access);
rt::Task<CommandResult> tovak_signin_share(webview::Window window, std::string ticket);
rt::Task<CommandResult> tovak_signin_forget();
rt::Task<CommandResult> tovak_signin_forget_here(webview::Window window);

}  // namespace tovak
