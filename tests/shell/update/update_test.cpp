// The update installer's commands against real files in a staging directory
// of the test's own.
#include "update.h"

#include "update_slot.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tovak;

namespace {

// A file that cannot be opened reads as an empty string, so a comparison with "" does not by
// itself show that the file is there.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream closes on return, so the bytes are in the file before a caller goes on to chmod,
// rename or run it.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Standard alphabet with padding: "abc" becomes "YWJj". The casts to unsigned char matter, because
// a byte above 0x7f in a signed char would spread its sign bits over the neighbouring six-bit
// groups.
std::string encode_base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // Zero, one or two bytes are left over. One byte fills two characters, so "a" becomes "YQ==";
  // two bytes fill three, so "ab" becomes "YWI=".
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v =
        (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += "=";
  }
  return out;
}

// Polls until the file exists and has content. A shell creates the target of a redirection before
// it writes to it, so existence alone would be too early. Content may still be partial, which is
// why the scripts in these tests write a ".tmp" file and rename it when it is complete.
bool wait_for_file(const fs::path& path, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    if (fs::exists(path, ec) && fs::file_size(path, ec) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A private TMPDIR for each test, so the staging directory is the test's own.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // temp_directory_path itself looks at TMPDIR, so it has to be asked before the variable is
    // changed below. mkdtemp replaces the six X characters in place and therefore needs a writable
    // buffer.
    std::string tmpl = (fs::temp_directory_path() / "tovak-update-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    if (const char* old = std::getenv("TMPDIR")) saved_tmpdir_ = old;
    ::setenv("TMPDIR", root_.c_str(), 1);
  }
  // The environment belongs to the whole process, so what a test changed must be undone here or
  // the next test would inherit it. A variable that was unset before is unset again, not left as
  // an empty string.
  void TearDown() override {
    if (path_changed_) {
      if (saved_path_) {
        ::setenv("PATH", saved_path_->c_str(), 1);
      } else {
        ::unsetenv("PATH");
      }
    }
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // The error code form does not throw for a file system error, so a failed removal does not
    // turn into a test failure.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Built from root_ and not from TMPDIR, so a test that points TMPDIR elsewhere has to build its
  // own path.
  fs::path staging() const { return root_ / "tovak-update"; }

  // An executable `name` that runs `script`, in a folder put at the front of
  // PATH for the rest of the test; TearDown puts PATH back.
  void put_on_path(const std::string& name, const std::string& script) {
    const fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    write_file(bin / name, script);
    ::chmod((bin / name).c_str(), 0755);
    // On a second call the folder is already at the front of PATH. Going on would save the changed
    // PATH as the old one, and TearDown would then restore the wrong value.
    if (path_changed_) return;
    const char* old = std::getenv("PATH");
    if (old) saved_path_ = old;
    path_changed_ = true;
    ::setenv("PATH", (bin.string() + ":" + saved_path_.value_or("")).c_str(), 1);
  }

  // Collects the progress reports in events_, so a test can check both their content and that a
  // refused chunk sent none.
  UpdateResult chunk(std::string_view data) {
    return update_chunk(slot_, data, [this](const UpdateProgress& p) { events_.push_back(p); });
  }
  // The exit callback only counts, so a successful install does not end the test process.
  UpdateResult install() {
    return update_install(slot_, [this] { ++exits_scheduled_; });
  }
  // Begins `name` and appends `content` in one chunk.
  fs::path stage(const std::string& name, const std::string& content,
                 std::optional<std::uint64_t> total = std::nullopt) {
    auto begun = update_begin(slot_, name, total);
    // gtest evaluates the streamed text only when the expectation fails, so error() is not called
    // on a result that holds a value.
    EXPECT_TRUE(begun.has_value()) << begun.error();
    // Empty content sends no chunk at all: received stays 0 and events_ gets no entry.
    if (!content.empty()) {
      auto appended = chunk(encode_base64(content));
      EXPECT_TRUE(appended.has_value()) << appended.error();
    }
    // Put together from the argument and not taken from the answer, so the name must be one that
    // update_begin leaves unchanged.
    return staging() / name;
  }
  // Returns a copy, so the slot is held only while the copy is made. With no download the result
  // is a default Download, whose path is empty.
  Download current() {
    UpdateSlot::Guard guard(slot_);
    return guard.download().value_or(Download{});
  }
  // The exception leaves the block while the guard is alive, so the guard is destroyed during
  // unwinding. That is what makes later commands answer "state poisoned".
  void poison() {
    try {
      UpdateSlot::Guard guard(slot_);
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }

  fs::path root_;
  // Empty means that TMPDIR was not set, which is different from being set to "".
  std::optional<std::string> saved_tmpdir_;
  // Needed beside saved_path_, because an empty saved_path_ could mean either that PATH was never
  // touched or that it was unset before.
  bool path_changed_ = false;
  std::optional<std::string> saved_path_;
  // gtest builds a new fixture object for each test, so the slot, the events and the exit count
  // start fresh.
  UpdateSlot slot_;
  std::vector<UpdateProgress> events_;
  int exits_scheduled_ = 0;
};

// Either staged or error is set: an accepted name gives the file name expected on disk, a refused
// one gives the text of the refusal.
struct NameCase {
  const char* filename;
  const char* staged;  // nullptr when refused
  const char* error;   // the refusal text
};

TEST_F(UpdateTest, InstallerNamesAndKinds) {
  const std::string persian_only = "\xd9\x86\xd8\xb5\xd8\xa8";  // three Arabic-script letters
  const std::string persian_exe = persian_only + ".exe";
  // 124 letters and the four characters of ".deb" make 128, the longest name accepted here; one
  // letter more makes 129 and is refused.
  const std::string allowed128 = std::string(124, 'a') + ".deb";
  const std::string allowed129 = std::string(125, 'a') + ".deb";
  // The accepted rows show the part after the last slash or backslash being kept, spaces and
  // brackets dropped, and dots at either end trimmed. The extension matches in upper or lower case
  // and only the last one counts, so "app.deb.zip" is refused.
  const NameCase cases[] = {
      {"C:\\Users\\me\\Downloads\\Setup-2.0.EXE", "Setup-2.0.EXE", nullptr},
      {"../../etc/app.deb", "app.deb", nullptr},
      {"my app (1).AppImage", "myapp1.AppImage", nullptr},
      {"setup.exe.", "setup.exe", nullptr},
      {"..hidden_Tool.MSI", "hidden_Tool.MSI", nullptr},
      {allowed128.c_str(), allowed128.c_str(), nullptr},
      {"...", nullptr, "bad installer name"},
      {"", nullptr, "bad installer name"},
      {"dir/", nullptr, "bad installer name"},
      {persian_only.c_str(), nullptr, "bad installer name"},
      {allowed129.c_str(), nullptr, "bad installer name"},
      {persian_exe.c_str(), nullptr, "unsupported installer kind"},
      {"app.zip", nullptr, "unsupported installer kind"},
      {"app.deb.zip", nullptr, "unsupported installer kind"},
  };
  // The rows share one slot, and each accepted name takes the place of the download before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    auto answer = update_begin(slot_, c.filename, std::nullopt);
    if (c.staged == nullptr) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), c.error);
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << answer.error();
    fs::path expected = staging() / c.staged;
    EXPECT_EQ(answer->get<std::string>(), expected.string());
    EXPECT_TRUE(fs::is_regular_file(expected));
    EXPECT_EQ(fs::file_size(expected), 0u);
    EXPECT_EQ(current().path, expected);
  }
}

TEST_F(UpdateTest, RefusedNameCreatesNothingAndKeepsSlot) {
  ASSERT_TRUE(update_begin(slot_, "first.deb", 7).has_value());
  // The directory from the first begin is removed so that a refused begin which still created
  // something would show up in the checks below.
  fs::remove_all(staging());
  for (const char* name : {"app.zip", "..."}) {
    EXPECT_FALSE(update_begin(slot_, name, 1).has_value());
    EXPECT_FALSE(fs::exists(staging())) << name;
  }
  EXPECT_EQ(current().path, staging() / "first.deb");
  // The refused calls passed a total of 1, so a 7 here shows that they did not touch the stored
  // download.
  EXPECT_EQ(current().total, 7u);
}

TEST(UpdateStagingDir, FollowsTmpdir) {
  const char* old = std::getenv("TMPDIR");
  // Copied into a string because a later setenv or unsetenv may invalidate the pointer that getenv
  // returned.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::unsetenv("TMPDIR");
  // EXPECT and not ASSERT in this test: an ASSERT would return at once on failure and skip the
  // lines that put TMPDIR back.
  EXPECT_EQ(staging_dir(), fs::path("/tmp/tovak-update"));
  ::setenv("TMPDIR", "", 1);
  // A variable set to an empty string does not fall back to /tmp; the result is a relative path.
  // The next case shows that a trailing slash is not doubled.
  EXPECT_EQ(staging_dir(), fs::path("tovak-update"));
  ::setenv("TMPDIR", "/var/x/", 1);
  EXPECT_EQ(staging_dir(), fs::path("/var/x/tovak-update"));
  if (saved) {
    ::setenv("TMPDIR", saved->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST_F(UpdateTest, StagingDirIsMadeWithParentsAndPrivate) {
  // Neither "a" nor "b" exists yet, so begin has to create the parents as well as the staging
  // directory.
  fs::path deep = root_ / "a" / "b";
  ::setenv("TMPDIR", deep.c_str(), 1);
  auto answer = update_begin(slot_, "x.deb", std::nullopt);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  struct stat st {};
  ASSERT_EQ(::stat((deep / "tovak-update").c_str(), &st), 0);
  // The mask 07777 also takes in the setuid, setgid and sticky bits, so none of them may be set
  // either.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(UpdateTest, ExistingOwnDirectoryIsMadePrivate) {
  fs::create_directory(staging());
  ::chmod(staging().c_str(), 0777);
  ASSERT_TRUE(update_begin(slot_, "x.deb", std::nullopt).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(staging().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(UpdateTest, ForeignEntryAtStagingNameIsRefused) {
  const std::string denied = "Permission denied (os error 13)";
  fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);

  // A symbolic link to a directory, even one of our own.
  fs::create_directory_symlink(elsewhere, staging());
  auto answer = update_begin(slot_, "x.deb", std::nullopt);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), denied);
  // The refusal has to come before any file is created, or the installer would have appeared in
  // the directory behind the link.
  EXPECT_FALSE(fs::exists(elsewhere / "x.deb"));
  fs::remove(staging());

  // A plain file.
  write_file(staging(), "");
  answer = update_begin(slot_, "x.deb", std::nullopt);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), denied);
  fs::remove(staging());

  // A directory of another user; only root can make one.
  if (::geteuid() == 0) {
    fs::create_directory(staging());
    ASSERT_EQ(::chown(staging().c_str(), 4242, 4242), 0);
    // Root can normally write here whoever owns the directory, so this refusal has to come from a
    // check of the owner and not from the file permissions.
    answer = update_begin(slot_, "x.deb", std::nullopt);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), denied);
    EXPECT_FALSE(fs::exists(staging() / "x.deb"));
  }
  // None of the refused calls stored a download, so the slot still gives the default one with its
  // empty path.
  EXPECT_FALSE(current().path.has_filename());
}

TEST_F(UpdateTest, StagedFileIsNeverASymbolicLink) {
  fs::create_directory(staging());
  ::chmod(staging().c_str(), 0700);
  fs::path target = root_ / "victim";
  write_file(target, "keep me");
  fs::create_symlink(target, staging() / "app.deb");
  auto answer = update_begin(slot_, "app.deb", std::nullopt);
  ASSERT_FALSE(answer.has_value());
  // Error 40 is ELOOP, which Linux reports when a file is opened without following links and the
  // last part of the path is one. The next check shows that the target was not emptied either.
  EXPECT_EQ(answer.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_file(target), "keep me");
}

TEST_F(UpdateTest, BeginAgainStartsAfreshAndEmptiesTheFile) {
  fs::path first = stage("app.deb", "hello", 5);
  EXPECT_EQ(current().received, 5u);
  fs::path other = stage("other.deb", "xyz");
  EXPECT_EQ(current().path, other);
  EXPECT_EQ(read_file(first), "hello");  // an earlier file stays on disk

  // Beginning the same name again empties the file, sets received back to 0 and replaces the old
  // total of 5 with 9.
  ASSERT_TRUE(update_begin(slot_, "app.deb", 9).has_value());
  EXPECT_EQ(read_file(first), "");
  Download d = current();
  EXPECT_EQ(d.path, first);
  EXPECT_EQ(d.received, 0u);
  EXPECT_EQ(d.total, 9u);
}

TEST_F(UpdateTest, ChunksAppendAndReportProgress) {
  ASSERT_TRUE(update_begin(slot_, "app.deb", 10).has_value());
  auto a = chunk(encode_base64("abcd"));
  ASSERT_TRUE(a.has_value()) << a.error();
  // The answer is the running count of decoded bytes, not of base64 characters: "abcd" travels as
  // eight characters and counts as 4.
  EXPECT_EQ(*a, nlohmann::json(4));
  // An empty chunk is accepted while a download is in progress. It adds nothing, but it still
  // answers with the count and sends a progress report.
  auto empty = chunk("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, nlohmann::json(4));
  auto b = chunk(encode_base64("efghijk"));
  ASSERT_TRUE(b.has_value());
  // 4 + 7 = 11 goes past the announced total of 10. The chunk is accepted all the same, and only
  // the reported percentage is capped, at 100 instead of 110.
  EXPECT_EQ(*b, nlohmann::json(11));
  EXPECT_EQ(read_file(staging() / "app.deb"), "abcdefghijk");

  ASSERT_EQ(events_.size(), 3u);
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(progress_payload(events_[0]).dump(), R"({"received":4,"total":10,"percent":40})");
  EXPECT_EQ(progress_payload(events_[1]).dump(), R"({"received":4,"total":10,"percent":40})");
  EXPECT_EQ(progress_payload(events_[2]).dump(), R"({"received":11,"total":10,"percent":100})");
}

TEST_F(UpdateTest, ChunkFailures) {
  // The data is checked before the slot, so a bad chunk says so even now.
  auto bad = chunk("YW!=");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "bad base64");
  auto none = chunk("YWJj");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "no download in progress");

  fs::path staged = stage("app.deb", "ab");
  // "YW" alone would decode to one byte. The unchanged file shows that nothing from a chunk is
  // written when any part of it is refused.
  bad = chunk("YW*");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "bad base64");
  EXPECT_EQ(read_file(staged), "ab");

  // A removed staged file is not created again.
  fs::remove(staged);
  auto gone = chunk("YWJj");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_EQ(current().received, 2u);
  // The one event comes from stage; the failed chunks reported no progress.
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(UpdateTest, FailedWriteLeavesReceivedAndInstallRefuses) {
  fs::path staged = stage("app.deb", "");
  // A real short write: the file-size limit stops the write halfway.
  ::signal(SIGXFSZ, SIG_IGN);
  // A write at the size limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored as above, the write fails with an error code instead.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
  // again without privileges.
  small.rlim_cur = 6;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit holds for the whole process, so it is lifted right after this call and before an
  // assertion could leave the test.
  auto answer = chunk(encode_base64("0123456789"));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "File too large (os error 27)");
  // Six of the ten bytes reached the disk, but received does not move for a failed chunk. The
  // install below then finds 6 bytes against 0 received and refuses.
  EXPECT_EQ(current().received, 0u);
  EXPECT_EQ(read_file(staged), "012345");
  EXPECT_TRUE(events_.empty());

  auto installed = install();
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), "incomplete download");
}

// Something swaps what stands at the staged path between the calls. The
// chunk must not write through the new entry, and install must not start it,
// even when it has exactly the size received so far.
TEST_F(UpdateTest, EntrySwappedAfterBeginIsNeitherWrittenNorStarted) {
  const std::string denied = "Permission denied (os error 13)";
  const std::string link_loop = "Too many levels of symbolic links (os error 40)";
  const std::string missing = "No such file or directory (os error 2)";
  // `base` is the TMPDIR of one case; the function returns the file to watch.
  struct SwapCase {
    const char* what;
    // Runs after "abc" has been staged and before the second chunk. The path it returns must be
    // valid after the swap, since the file is read there later.
    std::function<fs::path(const fs::path& base)> swap;
    std::optional<std::string> chunk_error;  // none: the swap keeps the same file
    std::string watched_after;               // the watched file once both calls are done
    // The install's refusal; none: "incomplete download" after a refused
    // chunk, else the install goes through.
    std::optional<std::string> install_error = std::nullopt;
  };
  auto staging_of = [](const fs::path& base) { return base / "tovak-update"; };
  auto staged_of = [&](const fs::path& base) { return staging_of(base) / "app.deb"; };
  const SwapCase cases[] = {
      {"file replaced by a link to another file",
       [&](const fs::path& base) {
         fs::path victim = base.parent_path() / "victim";
         // Three bytes, like the "abc" already received, so a comparison of sizes alone could not
         // tell the two files apart.
         write_file(victim, "xyz");
         fs::remove(staged_of(base));
         fs::create_symlink(victim, staged_of(base));
         return victim;
       },
       link_loop, "xyz"},
      {"file replaced by another regular file",
       [&](const fs::path& base) {
         fs::path other = base.parent_path() / "other";
         write_file(other, "xyz");
         // The rename puts a different file under the staged name in one step. The expected error
         // is still "No such file", because the file that was staged is no longer there.
         fs::rename(other, staged_of(base));
         return staged_of(base);
       },
       missing, "xyz"},
      {"staging directory replaced by a link to another directory",
       [&](const fs::path& base) {
         fs::path elsewhere = base.parent_path() / "elsewhere";
         fs::create_directory(elsewhere);
         write_file(elsewhere / "app.deb", "xyz");
         fs::rename(staging_of(base), base / "old");
         fs::create_directory_symlink(elsewhere, staging_of(base));
         return elsewhere / "app.deb";
       },
       denied, "xyz"},
      {"staging directory moved and linked back",
       [&](const fs::path& base) {
         // The link leads to the very same directory and file, yet the case is refused, because
         // the staging name itself may not be a link.
         fs::rename(staging_of(base), base / "moved");
         fs::create_directory_symlink(base / "moved", staging_of(base));
         return base / "moved" / "app.deb";
       },
       denied, "abc"},
      {"staging directory replaced by another directory",
       [&](const fs::path& base) {
         fs::rename(staging_of(base), base / "old");
         // This directory has the expected name, owner and mode, so only its identity tells it
         // from the one that begin used.
         fs::create_directory(staging_of(base));
         ::chmod(staging_of(base).c_str(), 0700);
         write_file(staged_of(base), "xyz");
         return staged_of(base);
       },
       denied, "xyz"},
      {"parent replaced by a link to another tree",
       [&](const fs::path& base) {
         fs::path other = base.parent_path() / "other-tree";
         fs::create_directories(staging_of(other));
         ::chmod(staging_of(other).c_str(), 0700);
         write_file(staged_of(other), "xyz");
         // Here the staging directory at the end of the path is a real one, but a different one.
         // The next case has the same kind of link in its path and goes through, so the link in
         // the parent is not what causes the refusal.
         fs::rename(base, base.parent_path() / "old-tree");
         fs::create_directory_symlink(other, base);
         return staged_of(other);
       },
       denied, "xyz"},
      // The path now runs through a link, but to the very file that was staged.
      {"parent moved and linked back",
       [&](const fs::path& base) {
         fs::path moved = base.parent_path() / "moved-tree";
         fs::rename(base, moved);
         fs::create_directory_symlink(moved, base);
         return staged_of(moved);
       },
       std::nullopt, "abcdef"},
      // Not waited on: nobody reads the pipe.
      {"file moved aside for a named pipe",
       [&](const fs::path& base) {
         fs::path aside = base / "aside";
         fs::rename(staged_of(base), aside);
         // Opening a pipe for writing normally blocks until a reader opens it, so an append that
         // waited would hang the test.
         EXPECT_EQ(::mkfifo(staged_of(base).c_str(), 0600), 0);
         return aside;
       },
       missing, "abc"},
      // The same file, but its bytes now reach another name too.
      {"file given a second name",
       [&](const fs::path& base) {
         fs::path second = base / "second";
         // The path and the file are still the staged ones, but the link count is now 2. The size
         // on disk matches the 3 bytes received, so the install gets past "incomplete download"
         // and is refused at the start step instead.
         fs::create_hard_link(staged_of(base), second);
         return second;
       },
       denied, "abc", "Failed to start installer: " + denied},
  };

  // Install of a package opens it through xdg-open; this one does nothing.
  put_on_path("xdg-open", "#!/bin/sh\nexit 0\n");

  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // TMPDIR is a level below the folder of the case, so a swap can move the whole of it aside and
    // put other files next to it without touching the other cases.
    fs::path base = root_ / ("case" + std::to_string(n++)) / "tmp";
    fs::create_directories(base);
    ::setenv("TMPDIR", base.c_str(), 1);
    UpdateSlot slot;
    int exits = 0;
    ASSERT_TRUE(update_begin(slot, "app.deb", std::nullopt).has_value());
    auto first = update_chunk(slot, encode_base64("abc"), [](const UpdateProgress&) {});
    ASSERT_TRUE(first.has_value()) << first.error();

    fs::path watched = c.swap(base);
    auto appended = update_chunk(slot, encode_base64("def"), [](const UpdateProgress&) {});
    auto installed = update_install(slot, [&exits] { ++exits; });
    // Turns a result into text either way, so a mismatch prints the actual error or "answered".
    auto outcome = [](const UpdateResult& r) { return r ? std::string("answered") : r.error(); };
    EXPECT_EQ(outcome(appended), c.chunk_error.value_or("answered"));
    EXPECT_EQ(read_file(watched), c.watched_after);
    EXPECT_EQ(outcome(installed),
              c.install_error.value_or(c.chunk_error ? "incomplete download" : "answered"));
    // The one case with its own install_error also has a chunk_error, so chunk_error alone decides
    // whether the install went through.
    EXPECT_EQ(exits, c.chunk_error ? 0 : 1);
    UpdateSlot::Guard guard(slot);
    // A refused chunk leaves the 3 bytes of "abc"; an accepted one makes it 3 + 3 = 6.
    EXPECT_EQ(guard.download().value_or(Download{}).received, c.chunk_error ? 3u : 6u);
  }
}

// Something exchanges the staging directory with a look-alike, which holds
// an installer of the same name and size, over and over while installs run.
// At whatever moment an exchange lands, what starts is the file that the
// install checked, or nothing.
TEST_F(UpdateTest, InstallStartsTheCheckedFileWhileTheDirectoryIsSwapped) {
  const fs::path log = root_ / "ran";
  // Each run appends one line with its word. "planted" and "checked" both have seven letters, so
  // the two scripts have the same size and a size check cannot separate them.
  auto installer = [&log](const char* word) {
    return "#!/bin/sh\necho " + std::string(word) + " >> '" + log.string() + "'\n";
  };
  const fs::path look_alike = root_ / "look-alike";
  fs::create_directory(look_alike);
  ::chmod(look_alike.c_str(), 0700);

  // The install makes an .AppImage executable itself but not an .exe, so both ways of starting a
  // file are covered.
  for (const char* name : {"App.AppImage", "Setup.exe"}) {
    SCOPED_TRACE(name);
    fs::remove(log);
    const fs::path planted = look_alike / name;
    write_file(planted, installer("planted"));
    ::chmod(planted.c_str(), 0755);
    // Staged before the swapping thread starts, so begin and the chunk see a directory that stands
    // still.
    const fs::path staged = stage(name, installer("checked"));
    ::chmod(staged.c_str(), 0755);  // an .exe is not made executable by the install

    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    std::thread swapper([&] {
      while (!stop) {
        // RENAME_EXCHANGE swaps the two names in one step, so there is no moment at which the
        // staging name is missing.
        if (::renameat2(AT_FDCWD, staging().c_str(), AT_FDCWD, look_alike.c_str(), RENAME_EXCHANGE) == 0) {
          ++exchanges;
        }
      }
    });
    int started = 0;
    for (int i = 0; i < 200; ++i) {
      // A refusal is a valid outcome when an exchange lands in the middle, and the download stays
      // in the slot for the next attempt. No ASSERT may stand in this loop: it would return before
      // join, and destroying a joinable thread ends the process.
      if (install()) ++started;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
    stop = true;
    swapper.join();
    // After an odd number of exchanges the look-alike stands at the staging name. One more puts
    // the real directory back, which the next installer name relies on.
    if (exchanges % 2 != 0) {
      ASSERT_EQ(::renameat2(AT_FDCWD, staging().c_str(), AT_FDCWD, look_alike.c_str(), RENAME_EXCHANGE), 0);
    }
    // Without at least one exchange and one start, the checks below would pass without having
    // tested anything.
    ASSERT_GT(exchanges.load(), 0);
    ASSERT_GT(started, 0);

    // Every start is one line, whichever file it ran.
    std::vector<std::string> lines;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The started scripts run on their own, so the log is read again until it has a line for each
    // start or 30 seconds have passed.
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::istringstream text(read_file(log));
      lines.clear();
      for (std::string line; std::getline(text, line);) lines.push_back(line);
    } while (lines.size() < static_cast<std::size_t>(started) && std::chrono::steady_clock::now() < until);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(started));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "planted"), 0) << "of " << started << " starts";
  }
}

TEST(UpdatePercent, RoundsHalfAwayAndCaps) {
  struct Case {
    std::uint64_t received, total;
    std::int32_t percent;
  };
  // 1 of 200 is 0.5 percent and rounds up to 1; 995 of 1000 is 99.5 and gives 100, while 994 gives
  // 99. A total of 0 gives -1, as there is nothing to divide by. With UINT64_MAX, a plain 64-bit
  // multiplication by 100 would overflow.
  const Case cases[] = {
      {1, 200, 1},       {2, 3, 67}, {1, 3, 33}, {995, 1000, 100}, {994, 1000, 99},
      {1001, 1000, 100}, {0, 10, 0}, {5, 0, -1}, {0, 0, -1},       {UINT64_MAX, 1, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
  }
}

TEST(UpdateBase64, Rules) {
  struct Case {
    std::string input;
    std::optional<std::string> output;
  };
  // Space, tab, carriage return and line feed are skipped, but a form feed is refused. Padding is
  // optional: the two last characters of "YWJjZA" still give one byte, while a lone "Y" holds only
  // six bits and gives none. The row with a zero byte passes its length of 5, because the string
  // would otherwise end after "YW".
  const Case cases[] = {
      {"YWJj", "abc"},
      {"YW Jj", "abc"},
      {"YW\nJj", "abc"},
      {"\tY\rW\nJ j ", "abc"},
      {"YWJjZA", "abcd"},
      {"YWJjZA==", "abcd"},
      {"YW=Jj", "a"},
      {"YW=!!", "a"},  // nothing after the first "=" is looked at
      {"=!", ""},
      {"Y", ""},
      {"", ""},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"YW!j", std::nullopt},
      {"YWJj\f", std::nullopt},
      {"YW-_", std::nullopt},
      {std::string("YW\0Jj", 5), std::nullopt},
      {"YWJj\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decode_base64(c.input);
    if (c.output) {
      ASSERT_TRUE(got.has_value()) << c.input;
      EXPECT_EQ(*got, *c.output) << c.input;
    } else {
      ASSERT_FALSE(got.has_value()) << c.input;
      EXPECT_EQ(got.error(), "bad base64");
    }
  }
}

TEST(UpdateBase64, RoundTripsWithWhiteSpaceAnywhere) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 0 to 299, which takes in empty input and lengths that need no, one or two
    // padding characters.
    std::string bytes(rng() % 300, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    std::string encoded = encode_base64(bytes);
    // White space at random places breaks up the four-character groups.
    std::string spaced;
    for (char c : encoded) {
      if (rng() % 5 == 0) spaced += " \n\t\r"[rng() % 4];
      spaced += c;
    }
    auto got = decode_base64(spaced);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(*got, bytes) << spaced;
  }
}

// Valid text passes unchanged, and U+FFFD, the bytes ef bf bd, marks what is invalid. A cut-off
// but well-begun sequence gets one mark. In a surrogate the second byte is already not allowed
// after ed, so each of the three bytes gets its own.
TEST(UpdatePathText, InvalidUtf8IsReplaced) {
  EXPECT_EQ(path_text("/tmp/tovak-update/a.deb"), "/tmp/tovak-update/a.deb");
  EXPECT_EQ(path_text("/t/\xd9\x86.deb"), "/t/\xd9\x86.deb");
  EXPECT_EQ(path_text("/t/\xff.deb"), "/t/\xef\xbf\xbd.deb");
  EXPECT_EQ(path_text("/t/\xe2\x82"), "/t/\xef\xbf\xbd");  // one truncated sequence, one mark
  EXPECT_EQ(path_text("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // a surrogate
}

// Three commands in a row are refused, so none of them clears the state. The chunk here is valid
// base64, because bad data would be reported before the slot is looked at.
TEST_F(UpdateTest, PoisonedSlotRefusesEveryCommand) {
  poison();
  auto begun = update_begin(slot_, "app.deb", std::nullopt);
  ASSERT_FALSE(begun.has_value());
  EXPECT_EQ(begun.error(), "state poisoned");
  EXPECT_TRUE(fs::is_regular_file(staging() / "app.deb"));  // created before the lock
  auto appended = chunk("YWJj");
  ASSERT_FALSE(appended.has_value());
  EXPECT_EQ(appended.error(), "state poisoned");
  auto installed = install();
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), "state poisoned");
}

TEST_F(UpdateTest, InstallRefusesIncompleteFiles) {
  auto none = install();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "no download in progress");

  stage("app.deb", "");  // empty file, received 0, no total
  EXPECT_EQ(install().error(), "incomplete download");

  fs::path staged = stage("app.deb", "12345678", 10);
  // The 8 bytes on disk agree with the 8 received, so the file is not "incomplete"; it is the
  // announced total of 10 that does not match.
  EXPECT_EQ(install().error(), "size mismatch");

  staged = stage("app.deb", "12345678");
  // The temporary stream closes at the end of the statement, so the install sees 12 bytes on disk
  // against 8 received.
  std::ofstream(staged, std::ios::app) << "more";
  EXPECT_EQ(install().error(), "incomplete download");

  fs::remove(staged);
  EXPECT_EQ(install().error(), "incomplete download");
  EXPECT_EQ(exits_scheduled_, 0);
  EXPECT_EQ(current().received, 8u);  // the slot keeps its download
}

TEST_F(UpdateTest, InstallRunsAppImageWithOutputToNull) {
  fs::path marker = root_ / "ran";
  // The script records its argument count and where its two outputs lead. Inside $(...), $$ is
  // still the process id of the script, so readlink looks at the script's own outputs and not at
  // the pipe of the substitution.
  std::string script =
      "#!/bin/sh\n"
      "echo noise; echo more >&2\n"
      "printf '%s|%s|%s' \"$#\" \"$(readlink /proc/$$/fd/1)\" "
      "\"$(readlink /proc/$$/fd/2)\" > '" +
      marker.string() +
      ".tmp'\n"
      "mv '" +
      marker.string() + ".tmp' '" + marker.string() + "'\n";
  fs::path staged = stage("My.AppImage", script, script.size());
  auto answer = install();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->get<std::string>(), staged.string());
  EXPECT_EQ(exits_scheduled_, 1);
  struct stat st {};
  ASSERT_EQ(::stat(staged.c_str(), &st), 0);
  // The test never changes the mode of this file, so the execute bits come from the install.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_TRUE(wait_for_file(marker));
  EXPECT_EQ(read_file(marker), "0|/dev/null|/dev/null");
  EXPECT_EQ(current().path, staged);
}

TEST_F(UpdateTest, InstallPassesWindowsInstallerArguments) {
  fs::path marker = root_ / "args";
  std::string script = "#!/bin/sh\nprintf '%s ' \"$@\" > '" + marker.string() +
                       ".tmp'\n"
                       "mv '" +
                       marker.string() + ".tmp' '" + marker.string() + "'\n";
  fs::path staged = stage("Setup.EXE", script);
  // Not made executable by the installer for this kind: starting it fails.
  ::chmod(staged.c_str(), 0644);
  // A failed start schedules no exit and keeps the download, so the second install below works
  // without a new begin.
  auto refused = install();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Failed to start installer: Permission denied (os error 13)");
  EXPECT_EQ(exits_scheduled_, 0);

  ::chmod(staged.c_str(), 0700);
  auto answer = install();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(exits_scheduled_, 1);
  ASSERT_TRUE(wait_for_file(marker));
  // printf repeats its format for each argument, so the space after each one shows that there were
  // exactly three separate arguments.
  EXPECT_EQ(read_file(marker), "/S /UPDATE /R ");
}

TEST_F(UpdateTest, InstallOpensPackagesThroughXdgOpenOnPath) {
  fs::path marker = root_ / "opened";
  // "$*" joins all arguments, so the comparison with the staged path also shows that nothing else
  // was passed.
  put_on_path("xdg-open", "#!/bin/sh\nprintf '%s' \"$*\" > '" + marker.string() + ".tmp'\nmv '" +
                              marker.string() + ".tmp' '" + marker.string() + "'\n");

  fs::path staged = stage("pkg.deb", "data");
  auto answer = install();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(wait_for_file(marker));
  EXPECT_EQ(read_file(marker), staged.string());
}

TEST(UpdateExit, RequestedAfterTheDelayWithFallback) {
  // Shared with the timer's closure, which the main context owns.
  struct State {
    std::promise<void> done;
    std::atomic<bool> forced{false};
    std::chrono::steady_clock::duration asked_after{};
  };
  // With true the exit request counts as delivered and the fallback must not run; with false the
  // fallback has to. Exactly one callback fulfils the promise in each pass, as a second set_value
  // would throw.
  for (bool delivered : {true, false}) {
    auto state = std::make_shared<State>();
    auto start = std::chrono::steady_clock::now();
    start_exit_timer(
        std::chrono::milliseconds(900),
        [state, start, delivered] {
          state->asked_after = std::chrono::steady_clock::now() - start;
          if (delivered) state->done.set_value();
          return delivered;
        },
        [state] {
          state->forced = true;
          state->done.set_value();
        });
    // The timer runs on the default main context, as the application's loop
    // would run it.
    auto done = state->done.get_future();
    const auto give_up = start + std::chrono::seconds(10);
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < give_up) {
      // Does not block when nothing is ready, so the ten-second limit in the loop condition is
      // still checked if the timer never fires.
      if (!g_main_context_iteration(nullptr, FALSE)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // The start time was taken before the timer was set, so the measured span cannot be shorter
    // than the delay unless the timer fired early.
    EXPECT_GE(state->asked_after, std::chrono::milliseconds(900));
    EXPECT_EQ(state->forced.load(), !delivered);
  }
}

}  // namespace
