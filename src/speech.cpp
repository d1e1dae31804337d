// The speech commands: the page speaks through speech-dispatcher's `spd-say`,
// found on the search path and run as a child process without a shell.
#include "speech.h"

#include "commands.h"
#include "process.h"

#include <base/errno_text.h>
#include <base/text.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tovak {
namespace {

constexpr const char* kSpeechEngine = "spd-say";

// Written once by the first tts_available and never reset, so that answer
// holds for the life of the process. The speech commands are inline
// commands: only the main thread touches this, and it needs no lock.
struct TtsProbeCache {
  bool probed = false;
  bool available = false;
};
TtsProbeCache TTS_PROBE_CACHE;

// Starts the speaking process, which is never waited for; a NUL in an
// argument is refused before anything starts, since a C argument list cannot
// carry one.
base::Expected<void, std::string> start_speaking(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) {
      return base::unexpected(std::string("nul byte found in provided data"));
    }
  }
  auto started = start_unwaited_process(args, Output::Discard);
  if (!started) return base::unexpected(base::system_error_text(started.error()));
  return {};
}

// Stops what the engine is speaking. Whether that worked changes nothing for
// the caller.
void cancel_speech(const std::string& engine) {
  auto pid = start_process({engine, "-C"}, Output::Inherit);
  if (pid) (void)wait_for(*pid);
}

}  // namespace

std::optional<std::string> probe_speech_engine() {
  auto pid = start_process({"which", kSpeechEngine}, Output::Discard);
  if (!pid) return std::nullopt;
  const auto status = wait_for(*pid);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return std::string(kSpeechEngine);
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

  const std::string_view speech = first_code_points(text, kMaxSpeechCodePoints);
  if (base::trim_white_space(speech).empty()) return Json(nullptr);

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
  auto started = start_speaking(args);
  if (!started) return base::unexpected(std::move(started).error());
  return Json(nullptr);
}

CommandResult tts_stop() {
  if (const auto engine = probe_speech_engine()) cancel_speech(*engine);
  return Json(nullptr);
}

}  // namespace tovak
