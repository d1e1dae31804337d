// Start-up decisions that main makes before the event loop runs: the heap's
// settings, the command-line mode, the WebKit environment defaults, the start
// address, the window title and the boot language.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovak {

enum class Mode { Window, SigninState, Signout };

// The exit status when the shell cannot start: the application context or
// its thread, the application, or the main window's setup failed.
inline constexpr int kStartFailureExit = 101;

// The two mode flags, matched as whole arguments anywhere in the list, the
// program's name included. The state mode wins when both are given.
Mode select_mode(const std::vector<std::string>& args);

// The heap thresholds for the whole process; main sets them first, while the
// process has only its main thread and has allocated next to nothing.
// With glibc's own thresholds, which adjust themselves to the largest block
// freed so far, a page call of a few megabytes (an installer chunk: its
// text, its argument and the decoded bytes) grows the heap and gives the
// memory back when it ends, so that every such call faults its pages in
// afresh. Fixed thresholds well above such a call keep that memory in the
// heap from one call to the next; memory above them still goes back.
inline constexpr int kMmapThreshold = 16 << 20;
inline constexpr int kTrimThreshold = 32 << 20;
void configure_allocator();

// Gives the shared sign-in this shell's platform origin and client name;
// main calls it at once, before anything can reach the sign-in.
void configure_signin();

// Sets the environment variable `name` to "1", replacing any value.
void set_env_default(const char* name);
// WEBKIT_DISABLE_DMABUF_RENDERER, then WEBKIT_DISABLE_COMPOSITING_MODE, each
// set to "1" only when it is not set at all.
void apply_env_defaults();

// The first argument after the program's name when it is an https address on
// the panel's host, exactly as typed; otherwise PANEL_URL.
std::string choose_start_url(const std::vector<std::string>& args);

// Whether a locale or language text names Persian: its language part (up to
// the first "-", ".", "@" or "_"), ASCII-lower-cased, is fa, fas, per, pes or prs.
bool is_persian_locale(std::string_view text);

// The main window's title for the user's locale.
std::string window_title();

// The two-letter language of the locale variables, or empty.
std::string boot_language();

// Whether the address begins with "http", without regard to case. The
// setup step's two "http" tests use it, so that an address typed with an
// upper-case scheme, which start-up accepts, still opens as the panel.
bool begins_with_http(std::string_view address);

// The arguments as UTF-8 text; invalid sequences become U+FFFD.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace tovak
