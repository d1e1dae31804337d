// Starting child processes without a shell, and the system error text that
// the commands answer.
#pragma once

#include <base/expected.h>

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tovak {

// The operating system's message for an error number, then " (os error N)".
std::string system_error_text(int err);

enum class Output { inherit, discard };  // standard output and error
enum class Lookup { path, exact };       // find args[0] through PATH, or run it as named

// Starts args[0] with args as its argument list: each element is one
// argument, never seen by a shell. The child inherits standard input, the
// environment and the working directory, starts with no signal blocked and
// SIGPIPE at its default. Answers its pid, or the error number.
base::Expected<pid_t, int> start_process(const std::vector<std::string>& args, Output output,
                                         Lookup lookup = Lookup::path);

// The child's wait status, or none when waiting failed.
std::optional<int> wait_for(pid_t pid);

}  // namespace tovak
