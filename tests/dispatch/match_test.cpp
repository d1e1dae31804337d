/*
 * Checks that match_command turns every command's name back into that command, and that names
 * close to a real one give no result.
 */
#include "dispatch.h"

#include <gtest/gtest.h>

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

TEST(MatchCommand, NearMissesMatchNothing) {
  // The length 9 keeps the zero byte in the string; without it the literal would end after
  // "tts_stop" and match. The belm_ names are absent from this dispatcher.
  const std::string cases[] = {
      "TTS_STOP", "Tts_stop", " tts_stop", "tts_stop ", "tts_stop2", "tts_sto", "tts_stoq",
      std::string("tts_stop\0", 9), "plugin:tts_stop", "belm_devtools", "belm_private_window",
      "belm_set_options", "tovak_gate_opem", "tovak_signin_forget_her", "tovak_signin_forget_heree",
      "tovak_update_begiN", "", "plugin:app|name",
  };
  for (const std::string& name : cases) EXPECT_FALSE(match_command(name).has_value()) << name;
}

}  // namespace
}  // namespace tovak::dispatch
