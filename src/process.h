// Starting child processes without a shell.
#pragma once

#include <base/expected.h>

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tovak {

enum class Output { Inherit, Discard };  // standard output and error
enum class Lookup { Path, Exact };       // find args[0] through PATH, or run it as named

// Starts args[0] with args as its argument list: each element is one
// argument, never seen by a shell. The child inherits standard input, the
// environment and the working directory, starts with no signal blocked and
// SIGPIPE at its default. Answers its pid, or the error number.
base::Expected<pid_t, int> start_process(const std::vector<std::string>& args, Output output,
                                         Lookup lookup = Lookup::Path);

// The child's wait status, or none when waiting failed. Only for children of
// start_process: nothing else in the process collects them.
std::optional<int> wait_for(pid_t pid);

// Starts a child as start_process does, for a caller that never waits for
// it. Its end is collected from the main loop (a child watch on the default
// main context), so finished children do not pile up while the shell runs;
// other children, and their exit statuses, are left alone. Safe to call from
// any thread.
base::Expected<void, int> start_unwaited_process(const std::vector<std::string>& args, Output output,
                                                 Lookup lookup = Lookup::Path);

// The name under /proc of the open file `fd`: it leads to that very file,
// never to whatever now stands under the name it was opened by.
std::string open_file_path(int fd);

// Starts the very file that `file` has open, as start_unwaited_process does,
// with args as its argument list (args[0] included, as given): what its
// name stands for by now does not matter. `file` stays open in the child, so
// that a script's interpreter can read it.
base::Expected<void, int> start_unwaited_file(int file, const std::vector<std::string>& args, Output output);

}  // namespace tovak
