// The speech commands: the page speaks through speech-dispatcher's `spd-say`,
// found on the search path and run as a child process without a shell.
#include "speech.h"

#include "commands.h"

#include <signin/locale.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tovak {
namespace {

constexpr const char* SPEECH_ENGINE = "spd-say";

// Written once by the first tts_available and never reset, so that answer
// holds for the life of the process. The speech commands are inline
// commands: only the main thread touches this, and it needs no lock.
struct TtsProbeCache {
  bool probed = false;
  bool available = false;
};
TtsProbeCache TTS_PROBE_CACHE;

std::string os_error_text(int code) {
  char buffer[256];
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnFileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  // 0 on success, otherwise an errno value.
  int discard_output() {
    if (!ok_) return ENOMEM;
    if (int rc = posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0))
      return rc;
    return posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
  }
  const posix_spawn_file_actions_t* get() const { return ok_ ? &actions_ : nullptr; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// The child starts with no signal blocked and SIGPIPE at its default, so
// whatever the GUI process changed in its own signal state does not leak in.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ok_ = posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return ok_ ? &attr_ : nullptr; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

enum class Output { inherit, discard };

// Starts args[0], found through PATH, with args as its argument list: each
// element is one argument, never seen by a shell. Standard input is
// inherited; standard output and error are inherited or on the null device.
base::Expected<pid_t, std::string> start_process(const std::vector<std::string>& args, Output output) {
  for (const std::string& arg : args) {
    // A C argument list cannot carry a NUL: the argument would be cut short.
    if (arg.find('\0') != std::string::npos) return base::unexpected(std::string("nul byte found in provided data"));
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnFileActions actions;
  if (output == Output::discard) {
    if (int rc = actions.discard_output()) return base::unexpected(os_error_text(rc));
  }
  SpawnAttributes attributes;
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
  if (rc != 0) return base::unexpected(os_error_text(rc));
  return pid;
}

// The child's wait status, or none when waiting failed.
std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return std::nullopt;
  }
}

// Stops what the engine is speaking. Whether that worked changes nothing for
// the caller.
void cancel_speech(const std::string& engine) {
  auto pid = start_process({engine, "-C"}, Output::inherit);
  if (pid) (void)wait_for(*pid);
}

}  // namespace

std::optional<std::string> probe_speech_engine() {
  auto pid = start_process({"which", SPEECH_ENGINE}, Output::discard);
  if (!pid) return std::nullopt;
  const auto status = wait_for(*pid);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return std::string(SPEECH_ENGINE);
}

std::string spd_say_rate(float rate) {
  float r = rate;
  if (r < 0.1f) r = 0.1f;
  if (r > 2.0f) r = 2.0f;
  const float scaled = std::round((r - 1.0f) * 100.0f);
  std::int32_t whole = 0;
  if (std::isnan(scaled)) {
    whole = 0;
  } else if (scaled >= 2147483648.0f) {
    whole = std::numeric_limits<std::int32_t>::max();
  } else if (scaled < -2147483648.0f) {
    whole = std::numeric_limits<std::int32_t>::min();
  } else {
    whole = static_cast<std::int32_t>(scaled);
  }
  return std::to_string(std::clamp<std::int32_t>(whole, -100, 100));
}

std::string spd_say_language(std::string_view lang) {
  return std::string(lang.substr(0, lang.find_first_of("-_")));
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

CommandResult tts_available() {
  if (!TTS_PROBE_CACHE.probed) {
    TTS_PROBE_CACHE.available = probe_speech_engine().has_value();
    TTS_PROBE_CACHE.probed = true;
  }
  return Json(TTS_PROBE_CACHE.available);
}

CommandResult tts_speak(const std::string& text, const std::optional<std::string>& lang,
                        std::optional<float> rate) {
  const auto engine = probe_speech_engine();
  if (!engine) return base::unexpected(std::string("no tts backend"));

  const std::string_view speech = first_code_points(text, MAX_SPEECH_CODE_POINTS);
  if (signin::trim_white_space(speech).empty()) return Json(nullptr);

  cancel_speech(*engine);

  std::vector<std::string> args{*engine, "-r", spd_say_rate(rate.value_or(1.0f))};
  if (lang) {
    args.emplace_back("-l");
    args.push_back(spd_say_language(*lang));
  }
  // The text is one argument after the end of the options, so a text that
  // begins with "-" is spoken, never read as an option.
  args.emplace_back("--");
  args.emplace_back(speech);

  // Not waited for: speech goes on after the answer, and the next speak or
  // stop cancels it through the engine.
  auto pid = start_process(args, Output::discard);
  if (!pid) return base::unexpected(std::move(pid).error());
  return Json(nullptr);
}

CommandResult tts_stop() {
  if (const auto engine = probe_speech_engine()) cancel_speech(*engine);
  return Json(nullptr);
}

}  // namespace tovak
