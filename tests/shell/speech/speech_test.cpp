// The speech commands run real child processes: `which` from the system, and
// a stand-in spd-say that records each call (its arguments, and where its
// standard streams point) into a folder of its own. The test's search path
// holds nothing but those two, so a real speech dispatcher on the machine is
// never seen unless a test asks for it.
#include "speech.h"

#include "commands.h"
#include "process.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using tovak::Json;

namespace {

// A death test's fresh copy of the program starts with the test's own narrow
// PATH, so the usual places are searched too.
std::string find_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(std::string(path ? path : "") + ":/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return fs::canonical(candidate);
  }
  return {};
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string own_stream(int fd) { return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string(); }

// This process's children, from /proc: all of them, or only the finished
// ones that nobody has reaped yet.
enum class Children { all, unreaped };
int count_children(Children which) {
  const pid_t self = getpid();
  int count = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // Read with plain system calls: a process may vanish while it is read,
    // which a file stream reports by throwing.
    const int fd = open((fs::path("/proc") / entry->d_name / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[512];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    if (got <= 0) continue;
    const std::string stat(buffer, static_cast<std::size_t>(got));
    // pid (comm) state ppid ...; comm may hold spaces and parentheses.
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 1));
    char state = 0;
    pid_t ppid = 0;
    if (!(rest >> state >> ppid) || ppid != self) continue;
    if (which == Children::all || state == 'Z') ++count;
  }
  closedir(proc);
  return count;
}

// The shell's main loop runs between page calls; here the test runs it.
void run_main_loop_briefly() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Runs the main loop until `done` holds or the time is up.
template <class Pred>
bool run_main_loop_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    run_main_loop_briefly();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The shell reaps the processes it does not wait for from its main loop.
// Whatever is still left once that loop has had its chance is reaped here,
// so that no child outlives the test.
void reap_children() {
  (void)run_main_loop_until(
      [] { return count_children(Children::all) == count_children(Children::unreaped); });
  (void)run_main_loop_until([] { return count_children(Children::all) == 0; }, std::chrono::seconds(1));
  for (;;) {
    const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
    if (reaped > 0 || (reaped < 0 && errno == EINTR)) continue;
    break;
  }
}

struct Call {
  std::vector<std::string> args;
  std::string stdin_target, stdout_target, stderr_target;
  bool released = false;
};

class SpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/speech-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directory(bin());
    fs::create_directory(records());

    const std::string which = find_tool("which");
    mkdir_ = find_tool("mkdir");
    readlink_ = find_tool("readlink");
    ASSERT_FALSE(which.empty() || mkdir_.empty() || readlink_.empty())
        << "which, mkdir and readlink are needed";
    fs::create_symlink(which, bin() / "which");

    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    setenv("PATH", bin().c_str(), 1);
  }

  void TearDown() override {
    if (saved_path_)
      setenv("PATH", saved_path_->c_str(), 1);
    else
      unsetenv("PATH");
    // A speaking process still held at the gate is let go, so none outlives
    // the test.
    const fs::path gate = records() / "gate";
    if (fs::exists(gate)) {
      const int fd = open(gate.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
    reap_children();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path bin() const { return root_ / "bin"; }
  fs::path records() const { return root_ / "records"; }

  // A spd-say that records its call; "-C" ends with `cancel_status`. A speak
  // call waits at the gate, when the test has made one, before it ends.
  void install_engine(int cancel_status = 0) {
    std::ofstream script(bin() / "spd-say");
    script << "#!/bin/sh\n"
           << "rec='" << records().string() << "'\n"
           << "n=0\n"
           << "while ! " << mkdir_ << " \"$rec/call$n\" 2>/dev/null; do n=$((n+1)); done\n"
           << "d=\"$rec/call$n\"\n"
           // Read before any redirection, which the shell may apply to itself.
           << "for f in 0 1 2; do t=$(" << readlink_
           << " /proc/$$/fd/$f); printf '%s' \"$t\" > \"$d/fd$f\"; done\n"
           << "i=0\n"
           << "for a in \"$@\"; do printf '%s' \"$a\" > \"$d/arg$i\"; i=$((i+1)); done\n"
           << ": > \"$d/done\"\n"
           << "if [ \"$1\" = \"-C\" ]; then exit " << cancel_status << "; fi\n"
           << "if [ -p \"$rec/gate\" ]; then : < \"$rec/gate\"; fi\n"
           << ": > \"$d/released\"\n";
    script.close();
    fs::permissions(bin() / "spd-say", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  // A spd-say that records nothing and ends at once, for calls by the
  // hundred.
  void install_silent_engine() {
    std::ofstream(bin() / "spd-say") << "#!/bin/sh\nexit 0\n";
    fs::permissions(bin() / "spd-say", fs::perms::owner_all);
  }

  void remove_engine() { fs::remove(bin() / "spd-say"); }

  std::vector<Call> calls() const {
    std::vector<Call> out;
    for (int n = 0; fs::exists(records() / ("call" + std::to_string(n)) / "done"); ++n) {
      const fs::path dir = records() / ("call" + std::to_string(n));
      Call call;
      for (int i = 0; fs::exists(dir / ("arg" + std::to_string(i))); ++i)
        call.args.push_back(read_file(dir / ("arg" + std::to_string(i))));
      auto line = [](std::string s) {
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
      };
      call.stdin_target = line(read_file(dir / "fd0"));
      call.stdout_target = line(read_file(dir / "fd1"));
      call.stderr_target = line(read_file(dir / "fd2"));
      call.released = fs::exists(dir / "released");
      out.push_back(std::move(call));
    }
    return out;
  }

  // The speaking process is not waited for by the shell, so its record may
  // come a moment after the answer.
  std::vector<Call> wait_for_calls(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto seen = calls();
    while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      seen = calls();
    }
    return seen;
  }

  fs::path root_;
  std::string mkdir_, readlink_;
  std::optional<std::string> saved_path_;
};

std::vector<std::string> args_of(const std::vector<Call>& calls, std::size_t i) {
  return i < calls.size() ? calls[i].args : std::vector<std::string>{};
}

std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

const std::string PERSIAN_SIN = "\xD8\xB3";            // U+0633, 2 bytes
const std::string EMOJI = "\xF0\x9F\x98\x80";          // U+1F600, 4 bytes, 2 UTF-16 units
const std::string IDEOGRAPHIC_SPACE = "\xE3\x80\x80";  // U+3000, White_Space
const std::string NO_BREAK_SPACE = "\xC2\xA0";         // U+00A0, White_Space

struct SpeakCase {
  const char* name;
  std::string text;
  std::optional<std::string> lang;
  std::optional<float> rate;
  std::vector<std::string> spoken;  // the speaking process's arguments
};

TEST_F(SpeechTest, SpeakCancelsThenStartsTheEngineWithItsArguments) {
  install_engine();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<SpeakCase> cases = {
      {"one word in fa-IR", "salaam", "fa-IR", std::nullopt, {"-r", "0", "-l", "fa", "--", "salaam"}},
      {"no language: no -l", "salaam", std::nullopt, std::nullopt, {"-r", "0", "--", "salaam"}},
      {"empty language: -l and an empty value", "hi", "", std::nullopt, {"-r", "0", "-l", "", "--", "hi"}},
      {"underscore language", "hi", "en_US", std::nullopt, {"-r", "0", "-l", "en", "--", "hi"}},
      {"bare language", "hi", "de", std::nullopt, {"-r", "0", "-l", "de", "--", "hi"}},
      {"language beginning with -", "hi", "-x", std::nullopt, {"-r", "0", "-l", "", "--", "hi"}},
      {"language beginning with _", "hi", "_x", std::nullopt, {"-r", "0", "-l", "", "--", "hi"}},
      {"rate 1", "hi", std::nullopt, 1.0f, {"-r", "0", "--", "hi"}},
      {"rate 0.5", "hi", std::nullopt, 0.5f, {"-r", "-50", "--", "hi"}},
      {"rate 0.125 rounds away from zero", "hi", std::nullopt, 0.125f, {"-r", "-88", "--", "hi"}},
      {"rate 0.1", "hi", std::nullopt, 0.1f, {"-r", "-90", "--", "hi"}},
      {"rate 0", "hi", std::nullopt, 0.0f, {"-r", "-90", "--", "hi"}},
      {"negative rate", "hi", std::nullopt, -3.0f, {"-r", "-90", "--", "hi"}},
      {"negative infinity", "hi", std::nullopt, -inf, {"-r", "-90", "--", "hi"}},
      {"rate 1.125 rounds away from zero", "hi", std::nullopt, 1.125f, {"-r", "13", "--", "hi"}},
      {"rate 1.5", "hi", std::nullopt, 1.5f, {"-r", "50", "--", "hi"}},
      {"rate 2", "hi", std::nullopt, 2.0f, {"-r", "100", "--", "hi"}},
      {"rate 2.5", "hi", std::nullopt, 2.5f, {"-r", "100", "--", "hi"}},
      {"infinity", "hi", std::nullopt, inf, {"-r", "100", "--", "hi"}},
      {"a text that looks like an option", "-C", std::nullopt, std::nullopt, {"-r", "0", "--", "-C"}},
      {"a text that looks like a long option",
       "--help",
       "fa",
       std::nullopt,
       {"-r", "0", "-l", "fa", "--", "--help"}},
      {"shell syntax stays text",
       "$(id); `id` 'x' \"y\" *",
       std::nullopt,
       std::nullopt,
       {"-r", "0", "--", "$(id); `id` 'x' \"y\" *"}},
      {"surrounding spaces are passed unchanged",
       "  hello world \n",
       std::nullopt,
       std::nullopt,
       {"-r", "0", "--", "  hello world \n"}},
      {"1000 two-byte characters keep 400 code points",
       repeat(PERSIAN_SIN, 1000),
       std::nullopt,
       std::nullopt,
       {"-r", "0", "--", repeat(PERSIAN_SIN, 400)}},
      {"500 astral characters keep 400 of them",
       repeat(EMOJI, 500),
       std::nullopt,
       std::nullopt,
       {"-r", "0", "--", repeat(EMOJI, 400)}},
      {"the cut counts code points of mixed widths",
       repeat("a", 399) + EMOJI + "b",
       std::nullopt,
       std::nullopt,
       {"-r", "0", "--", repeat("a", 399) + EMOJI}},
      {"a text of exactly 400 is whole",
       repeat("a", 400),
       std::nullopt,
       std::nullopt,
       {"-r", "0", "--", repeat("a", 400)}},
      {"a NUL in the language after the cut point is dropped",
       "hi",
       std::string("fa-\0x", 5),
       std::nullopt,
       {"-r", "0", "-l", "fa", "--", "hi"}},
  };
  for (const SpeakCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(records());
    fs::create_directory(records());

    const auto answer = tovak::tts_speak(c.text, c.lang, c.rate);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    const auto seen = wait_for_calls(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(args_of(seen, 0), std::vector<std::string>{"-C"});
    EXPECT_EQ(args_of(seen, 1), c.spoken);
  }
}

TEST_F(SpeechTest, CancelInheritsStreamsAndSpeechWritesToTheNullDevice) {
  install_engine();
  ASSERT_TRUE(tovak::tts_speak("salaam", "fa-IR", std::nullopt).has_value());
  const auto seen = wait_for_calls(2);
  ASSERT_EQ(seen.size(), 2u);
  const Call& cancel = seen[0];
  const Call& speak = seen[1];
  EXPECT_EQ(cancel.stdin_target, own_stream(0));
  EXPECT_EQ(cancel.stdout_target, own_stream(1));
  EXPECT_EQ(cancel.stderr_target, own_stream(2));
  EXPECT_EQ(speak.stdin_target, own_stream(0));
  EXPECT_EQ(speak.stdout_target, "/dev/null");
  EXPECT_EQ(speak.stderr_target, "/dev/null");
}

TEST_F(SpeechTest, BlankTextIsAnsweredWithoutCancelling) {
  install_engine();
  const std::vector<std::string> blanks = {
      "",
      "   ",
      "\t\n\r",
      repeat(" ", 400) + "word",
      IDEOGRAPHIC_SPACE + NO_BREAK_SPACE + " ",
      repeat(IDEOGRAPHIC_SPACE, 400) + "word",
  };
  for (const std::string& text : blanks) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const auto answer = tovak::tts_speak(text, "fa-IR", 1.0f);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    // The cancel would have been waited for, so its record would be here.
    EXPECT_TRUE(calls().empty());
  }
}

TEST_F(SpeechTest, SpeakDoesNotWaitForTheSpeakingProcess) {
  install_engine();
  const fs::path gate = records() / "gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  ASSERT_TRUE(tovak::tts_speak("a long text", std::nullopt, std::nullopt).has_value());
  auto seen = wait_for_calls(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[1].released) << "the speaking process is still running after the answer";

  // Let it end, so that it leaves nothing behind. Opening the gate without
  // blocking works once the process waits at it.
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 4000; ++tries) {
    fd = open(gate.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(fd, 0);
  close(fd);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(records() / "call1" / "released") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(fs::exists(records() / "call1" / "released"));
}

TEST_F(SpeechTest, AFailingCancelStillSpeaks) {
  install_engine(/*cancel_status=*/3);
  const auto answer = tovak::tts_speak("hi", std::nullopt, std::nullopt);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const auto seen = wait_for_calls(2);
  EXPECT_EQ(args_of(seen, 0), std::vector<std::string>{"-C"});
  EXPECT_EQ(args_of(seen, 1), (std::vector<std::string>{"-r", "0", "--", "hi"}));
}

TEST_F(SpeechTest, ArgumentsWithNulAreRefusedAfterTheCancel) {
  install_engine();
  struct {
    const char* name;
    std::string text;
    std::optional<std::string> lang;
  } const cases[] = {
      {"NUL in the text", std::string("a\0b", 3), std::nullopt},
      {"NUL in the language value", "hi", std::string("f\0a", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(records());
    fs::create_directory(records());
    const auto answer = tovak::tts_speak(c.text, c.lang, std::nullopt);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "nul byte found in provided data");
    // Give a wrongly started speaking process the time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].args, std::vector<std::string>{"-C"});
  }
}

TEST_F(SpeechTest, AnEngineThatCannotStartAnswersTheOsError) {
  // `which` finds it, but the kernel cannot run it.
  std::ofstream(bin() / "spd-say") << "#!/nonexistent/interpreter\n";
  fs::permissions(bin() / "spd-say", fs::perms::owner_all);
  ASSERT_TRUE(tovak::probe_speech_engine().has_value());

  const auto answer = tovak::tts_speak("hi", std::nullopt, std::nullopt);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "No such file or directory (os error 2)");

  const auto stop = tovak::tts_stop();
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(*stop, Json(nullptr));
}

TEST_F(SpeechTest, WithoutTheEngineNothingRuns) {
  EXPECT_FALSE(tovak::probe_speech_engine().has_value());
  for (const std::string text : {"hello", "", "   "}) {
    SCOPED_TRACE(text);
    const auto answer = tovak::tts_speak(text, "fa-IR", std::nullopt);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "no tts backend");
  }
  const auto stop = tovak::tts_stop();
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(*stop, Json(nullptr));
}

TEST_F(SpeechTest, StopCancelsOnlyWhenTheEngineExists) {
  install_engine(/*cancel_status=*/1);
  const auto stop = tovak::tts_stop();
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(*stop, Json(nullptr));
  const auto seen = calls();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args, std::vector<std::string>{"-C"});
  EXPECT_EQ(seen[0].stdout_target, own_stream(1));

  // Speak and stop look for the engine anew at every call.
  remove_engine();
  EXPECT_FALSE(tovak::tts_speak("hi", std::nullopt, std::nullopt).has_value());
  EXPECT_EQ(tovak::tts_stop().value(), Json(nullptr));
  EXPECT_EQ(calls().size(), 1u);
}

// Many speeches in a row must not pile up finished children until the
// process limit is reached. The probe is waited for by the shell itself, so
// it still sees `which`'s own exit status beside the reaping.
TEST_F(SpeechTest, FinishedSpeakingProcessesAreReapedAndTheProbeKeepsItsStatus) {
  install_silent_engine();
  constexpr int SPEECHES = 300;
  for (int i = 0; i < SPEECHES; ++i) {
    const auto answer = tovak::tts_speak("hi", std::nullopt, std::nullopt);
    ASSERT_TRUE(answer.has_value()) << "speech " << i << ": " << answer.error();
    run_main_loop_briefly();
  }
  // The last few may still be running; once they end, the loop reaps them.
  run_main_loop_until([] { return count_children(Children::unreaped) == 0; });
  EXPECT_LE(count_children(Children::unreaped), 3) << "of " << SPEECHES << " speaking processes";

  EXPECT_EQ(tovak::probe_speech_engine(), std::optional<std::string>("spd-say"));
  remove_engine();
  EXPECT_EQ(tovak::probe_speech_engine(), std::nullopt) << "which's failure was not seen";
  EXPECT_EQ(tovak::tts_speak("hi", std::nullopt, std::nullopt).error(), "no tts backend");
}

// The same reaping serves the installer and the second instance, and a task
// on a worker thread may start such a child: the watch belongs to the main
// loop, not to the thread that started the child.
TEST_F(SpeechTest, ChildrenStartedOnOtherThreadsAreReapedByTheMainLoop) {
  const std::string true_tool = find_tool("true");
  ASSERT_FALSE(true_tool.empty());
  std::vector<std::thread> starters;
  for (int i = 0; i < 8; ++i) {
    starters.emplace_back([&] {
      for (int j = 0; j < 10; ++j)
        EXPECT_TRUE(tovak::start_unwaited_process({true_tool}, tovak::Output::Discard, tovak::Lookup::Exact));
    });
  }
  for (std::thread& t : starters) t.join();
  EXPECT_TRUE(run_main_loop_until([] { return count_children(Children::all) == 0; }))
      << count_children(Children::unreaped) << " finished children left";
}

TEST(SpeechRate, NotANumberGivesZero) {
  EXPECT_EQ(tovak::spd_say_rate(std::numeric_limits<float>::quiet_NaN()), "0");
}

// tts_available decides once per process, so each scenario runs in a fresh
// copy of this test program.
class SpeechAvailableTest : public SpeechTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SpeechTest::SetUp();
  }

  // Ends the fresh copy: 0 when `check` answers no complaint, otherwise 1
  // with the complaint on standard error.
  template <class F>
  [[noreturn]] void exit_with(F check) {
    const std::string complaint = check();
    TearDown();
    if (!complaint.empty()) {
      std::fprintf(stderr, "%s\n", complaint.c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
    std::_Exit(0);
  }
};

bool answers(const tovak::CommandResult& r, const Json& value) { return r.has_value() && *r == value; }

TEST_F(SpeechAvailableTest, AFirstMissIsKeptWhileSpeakFindsTheEngineLater) {
  EXPECT_EXIT(exit_with([&]() -> std::string {
                if (!answers(tovak::tts_available(), Json(false))) return "first call: not false";
                install_engine();
                if (!answers(tovak::tts_available(), Json(false))) return "after install: not false";
                if (!answers(tovak::tts_speak("salaam", std::nullopt, std::nullopt), Json(nullptr)))
                  return "speak after install failed";
                if (wait_for_calls(2).size() != 2) return "speak after install ran no engine";
                return "";
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(SpeechAvailableTest, AFirstHitIsKeptAfterTheEngineGoes) {
  EXPECT_EXIT(exit_with([&]() -> std::string {
                install_engine();
                if (!answers(tovak::tts_available(), Json(true))) return "first call: not true";
                if (!calls().empty()) return "the probe ran the engine";
                remove_engine();
                if (!answers(tovak::tts_available(), Json(true))) return "after removal: not true";
                const auto speak = tovak::tts_speak("salaam", std::nullopt, std::nullopt);
                if (speak.has_value() || speak.error() != "no tts backend")
                  return "speak after removal did not fail";
                return "";
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(RealSpeechDispatcher, CancelAnswersNull) {
  if (access("/usr/bin/spd-say", X_OK) != 0) GTEST_SKIP() << "speech-dispatcher is not installed";
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  setenv("PATH", "/usr/bin:/bin", 1);
  ASSERT_TRUE(tovak::probe_speech_engine().has_value());
  const auto stop = tovak::tts_stop();
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(*stop, Json(nullptr));
}

}  // namespace
