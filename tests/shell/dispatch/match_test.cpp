#include "dispatch.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

namespace tovak::dispatch {
namespace {

TEST(MatchCommand, EveryNameFindsItsOwnCommand) {
  std::set<std::size_t> lengths;
  for (int i = 0; i < kCommandCount; ++i) {
    const auto c = static_cast<Command>(i);
    const std::string name(command_name(c));
    EXPECT_EQ(match_command(name), c) << name;
    lengths.insert(name.size());
  }
  EXPECT_EQ(lengths, (std::set<std::size_t>{8, 9, 13, 15, 16, 17, 18, 19, 20, 21, 24}));
}

// The seventeen commands and how each runs, written out here rather than
// taken from the list, so that a name dropped, renamed or moved to the other
// path in the list shows.
TEST(MatchCommand, KnowsTheSeventeenCommandsAndHowEachRuns) {
  const struct {
    const char* name;
    bool task;
  } cases[] = {
      {"tts_stop", false},
      {"tts_speak", false},
      {"tts_available", false},
      {"tovak_gate_open", false},
      {"tovak_gate_show", false},
      {"tovak_app_ready", false},
      {"tovak_window_ctl", true},
      {"tovak_open_window", true},
      {"tovak_open_app_window", false},
      {"tovak_update_begin", false},
      {"tovak_update_chunk", false},
      {"tovak_update_install", false},
      {"tovak_signin_state", false},
      {"tovak_signin_mint", true},
      {"tovak_signin_share", true},
      {"tovak_signin_forget", true},
      {"tovak_signin_forget_here", true},
  };
  ASSERT_EQ(kCommandCount, static_cast<int>(std::size(cases)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto command = match_command(c.name);
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command_name(*command), c.name);
    EXPECT_EQ(runs_as_task(*command), c.task);
  }
}

TEST(MatchCommand, NearMissesMatchNothing) {
  const std::string cases[] = {
      "TTS_STOP",
      "Tts_stop",
      " tts_stop",
      "tts_stop ",
      "tts_stop2",
      "tts_sto",
      "tts_stoq",
      std::string("tts_stop\0", 9),
      "plugin:tts_stop",
      "belm_devtools",
      "belm_private_window",
      "belm_set_options",
      "tovak_gate_opem",
      "tovak_signin_forget_her",
      "tovak_signin_forget_heree",
      "tovak_update_begiN",
      "",
      "plugin:app|name",
  };
  for (const std::string& name : cases) EXPECT_FALSE(match_command(name).has_value()) << name;
}

}  // namespace
}  // namespace tovak::dispatch
