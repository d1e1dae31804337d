// The program's own page commands, listed once. The permission table allows
// each of them, and the shell's dispatcher derives its command enum, its
// name match and its inline-or-task choice from the same list, so a command
// cannot be added to one without the other. Only macros live here: the list
// carries no types, and this header includes nothing.
#pragma once

// The commands that the shell's dispatcher handles, in its order:
// X(name, runs, keys...), where `runs` is `inline` (on the main thread,
// answered before the dispatcher returns) or `task` (on the async run time),
// and the keys are the page's argument keys, in the order that the body named
// after the command takes its page arguments. A new command is one line here
// and its body: the dispatcher reads what the body needs from its parameters.
#define TOVAK_DISPATCHED_COMMANDS(X)                                     \
  X(tts_stop, inline)                                                    \
  X(tts_speak, inline, "text", "lang", "rate")                           \
  X(tts_available, inline)                                               \
  X(tovak_gate_open, inline)                                             \
  X(tovak_gate_show, inline)                                             \
  X(tovak_app_ready, inline)                                             \
  X(tovak_window_ctl, task, "op", "width", "height")                     \
  X(tovak_open_window, task, "url", "width", "height", "label", "title") \
  X(tovak_open_app_window, inline, "url")                                \
  X(tovak_update_begin, inline, "filename", "total")                     \
  X(tovak_update_chunk, inline, "data")                                  \
  X(tovak_update_install, inline)                                        \
  X(tovak_signin_state, inline)                                          \
  X(tovak_signin_mint, task, "access")                                   \
  X(tovak_signin_share, task, "ticket")                                  \
  X(tovak_signin_forget, task)                                           \
  X(tovak_signin_forget_here, task)

// Commands that the permission table allows although nothing handles them:
// they pass the table and the framework answers them as not found. X(name).
#define TOVAK_UNDISPATCHED_COMMANDS(X) \
  X(belm_devtools)                     \
  X(belm_private_window)               \
  X(belm_set_options)
