// The update installer: installer name rules, the staging directory, the
// chunk decoder and the three command bodies with their application-facing
// effects (the progress event, the exit) passed in, so the file work can be
// driven without a running application.
#pragma once

#include "update_slot.h"

#include <base/expected.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovak {

// The accepted installer endings, tested in this order.
enum class InstallerKind { Exe, Msi, AppImage, Deb };

// The installer name made from the page's file name: "bad installer name"
// when nothing usable is left.
base::Expected<std::string, std::string> installer_name(std::string_view filename);
// The kind of an installer name by its ending, ignoring ASCII case.
std::optional<InstallerKind> installer_kind(std::string_view name);

// Base64 as the page sends it: white space skipped, the first "=" ends the
// input, leftover bits dropped. Any other byte outside the alphabet fails
// with "bad base64".
base::Expected<std::string, std::string> decode_base64(std::string_view data);

// The rounded share of `total` received, at most 100; -1 when `total` is 0.
std::int32_t percent(std::uint64_t received, std::uint64_t total);

// $TMPDIR (taken as it is, even empty) or /tmp, joined with "tovak-update".
std::filesystem::path staging_dir();

// A path's bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

struct UpdateProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::int32_t percent = 0;
};
// The progress event's payload, keys in the order received, total, percent.
nlohmann::ordered_json progress_payload(const UpdateProgress& progress);

inline constexpr std::string_view kUpdateProgressEvent = "tovak://update-progress";
inline constexpr std::chrono::milliseconds kExitDelay{900};

using UpdateResult = base::Expected<nlohmann::json, std::string>;

// The bodies of the commands. `send_progress` gets the progress after a
// successful append; `schedule_exit` is called once the installer has started.
UpdateResult update_begin(UpdateSlot& slot, std::string_view filename, std::optional<std::uint64_t> total);
UpdateResult update_chunk(UpdateSlot& slot, std::string_view data,
                          const std::function<void(const UpdateProgress&)>& send_progress);
UpdateResult update_install(UpdateSlot& slot, const std::function<void()>& schedule_exit);

// Adds a one-shot timer to the default main context: after `delay` it asks
// for the exit through `request_exit` and, when that cannot be delivered,
// calls `forced_exit`.
void start_exit_timer(std::chrono::milliseconds delay, std::function<bool()> request_exit,
                      std::function<void()> forced_exit);

}  // namespace tovak
