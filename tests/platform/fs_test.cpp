/*
 * Runs the file helpers on real temporary folders: atomic writes, reads, the sweep of temporary
 * files left by dead writers, moving broken files aside, containment in a root, and the XDG
 * folders. Failures are compared by their exact text. Some tests change state of the whole
 * process, such as the umask, the file-size limit or the environment, so they must not run side by
 * side in one process. The sweep tests rely on the temporary name: a dot, the state file's name,
 * ".tmp-" and 16 lowercase hex digits.
 */
#include "platform/fs/fs.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/special_files.hpp"
#include "support/temp_home.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace platform::fs;

using support::ScopedEnv;
using support::TempDir;

// Writes in place and reports no error, so the parent folder has to exist; if it does not, nothing
// is written and a later check fails instead.
void write_plain(const stdfs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Hidden names are listed too, which is how a leftover temporary file shows up. The set makes
// comparisons independent of the order the folder is read in.
std::set<std::string> entries(const stdfs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

mode_t mode_of(const stdfs::path& path) {
  // Zeroed first, so that a failed stat gives mode 0, which matches none of the expected modes.
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// ---------------------------------------------------------------- atomic write

TEST(FsIntegration, AtomicWriteReplacesTheFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir.path() / "state.json";
  write_plain(target, "old");
  // The length is given because the text holds a zero byte: 3 + 1 + 5 + 1 = 10 bytes. Without it
  // the string would stop at "new".
  const std::string bytes("new\0bytes\xff", 10);
  ASSERT_TRUE(write_file_atomic(target, bytes).has_value());
  EXPECT_EQ(read_file(target).value(), bytes);
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"state.json"});
}

TEST(FsIntegration, AtomicWriteFailingMidWriteKeepsTheOldFileWhole) {
  TempDir dir;
  const auto target = dir.path() / "state.json";
  const std::string old_bytes = "{\"the\": \"old state that must survive\"}";
  write_plain(target, old_bytes);

  // A file-size limit makes the kernel refuse the write part-way through.
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process. Ignored, it lets the write fail with an error that
  // write_file_atomic can return.
  auto saved_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, since a process without privileges could not raise the hard
  // one again. Of the 4096 bytes, 16 fit.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = write_file_atomic(target, std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, saved_handler);

  // The limit and the signal handler are back in place before this check, because a failing ASSERT
  // leaves the test at once.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "File too large");
  EXPECT_EQ(read_file(target).value(), old_bytes);
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"state.json"});
}

TEST(FsIntegration, AtomicWriteFailingAtTheRenameRemovesTheTemporaryFile) {
  TempDir dir;
  const auto target = dir.path() / "state.json";
  // A folder under the target's name lets the temporary file be written in full; only the final
  // rename over it fails.
  stdfs::create_directory(target);
  write_plain(target / "inner", "kept");
  auto result = write_file_atomic(target, "new");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Is a directory");
  EXPECT_EQ(read_file(target / "inner").value(), "kept");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"state.json"});
}

TEST(FsIntegration, AtomicWriteIntoAMissingFolderFails) {
  TempDir dir;
  auto result = write_file_atomic(dir.path() / "missing" / "state.json", "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "No such file or directory");
  // The missing parent folder is not created on the way.
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(FsIntegration, AtomicWriteModes) {
  struct Case {
    const char* name;
    bool existing_0644;
    bool mode_0600;
    mode_t umask_value;
    // With the default mode a new file gets 0666 less the umask, so 0022 gives 0644. With
    // mode_0600 the result is 0600 whatever the umask, and the 0644 of a replaced file is not
    // carried over.
    mode_t expected;
  };
  const Case cases[] = {
      {"new file, 0600 even with an open umask", false, true, 0000, 0600},
      {"0600 replaces a readable file", true, true, 0022, 0600},
      {"default follows the umask", false, false, 0022, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto target = dir.path() / "secrets.json";
    if (c.existing_0644) {
      write_plain(target, "old");
      // Set explicitly, as the mode write_plain leaves depends on the umask the tests were started
      // with.
      stdfs::permissions(target, stdfs::perms(0644));
    }
    // The umask belongs to the whole process, so it is changed for this one call and put back
    // before any check can leave the test.
    const mode_t old_umask = ::umask(c.umask_value);
    auto result = write_file_atomic(target, "{}", WriteOptions{.mode_0600 = c.mode_0600});
    ::umask(old_umask);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(mode_of(target), c.expected);
  }
}

TEST(FsIntegration, ReadFileErrors) {
  TempDir dir;
  EXPECT_EQ(read_file(dir.path() / "absent").error(), "No such file or directory");
  EXPECT_EQ(read_file(dir.path()).error(), "Is a directory");
}

// A pipe, socket or device is refused before anything waits on it, and a
// pipe swapped in under the name while the read is under way is refused too:
// each read ends with the file's bytes or the refusal, none hangs.
TEST(FsIntegration, ReadFileRefusesSpecialFilesWithoutWaiting) {
  TempDir dir;
  for (const auto& kind : special_files::kinds()) {
    SCOPED_TRACE(kind.name);
    const auto path = dir.path() / kind.name;
    ASSERT_TRUE(kind.make(path));
    // The read runs under a deadline, so an open that waits for the other end of a pipe becomes a
    // failed check and not a test that hangs.
    auto read = special_files::within<platform::Result<std::string>>(special_files::DEADLINE,
                                                                     [&] { return read_file(path); });
    ASSERT_TRUE(read) << "the read did not return";
    EXPECT_EQ(read->error(), "Not a regular file: " + path.string() + ".");
  }

  const auto target = dir.path() / "target";
  const auto other = dir.path() / "other";
  write_plain(target, "text");
  ASSERT_TRUE(special_files::make_fifo(other));
  std::atomic<bool> done = false;
  // The exchange swaps both names in one step, so the target exists at every moment and a read
  // that reports a missing file counts as a failure.
  std::thread swapper([&] {
    while (!done) ::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
  });
  auto reads = special_files::within<bool>(std::chrono::seconds(20), [&] {
    for (int i = 0; i < 20000; ++i) {
      auto read = read_file(target);
      // Just two outcomes pass: the full text, or the refusal naming this path. An empty or
      // partial text fails, as does any other error.
      if (read ? *read != "text" : read.error() != "Not a regular file: " + target.string() + ".") return false;
    }
    return true;
  });
  // The thread has to be stopped and joined before the ASSERT below can return, since destroying a
  // thread that is still joinable ends the program.
  done = true;
  swapper.join();
  ASSERT_TRUE(reads) << "a read did not return";
  EXPECT_TRUE(*reads);
}

// ------------------------------------------------------- stale temporary files

// Runs write_file_atomic in a child that the kernel kills part-way through the
// write (a file-size limit with SIGXFSZ left at its default), the way a crash
// or a kill -9 would: the temporary file stays behind.
void write_killed_midway(const stdfs::path& target) {
  // The limits and the signal setting are changed in the child alone, so the parent has nothing to
  // restore.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    // The default action of SIGXFSZ also dumps core, and a limit of 0 keeps a core file from being
    // written.
    struct rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // The first 16 bytes are written and the next attempt raises the signal, which leaves a
    // partial temporary file behind.
    struct rlimit small{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &small);
    (void)write_file_atomic(target, std::string(4096, 'x'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that got through the write exits normally and fails here, so a test can't go on
  // without its leftover file. The ASSERT ends only this helper, not the test that called it.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
}

// Sets access and change time to a moment in the past, on a link itself and not on what it points
// to. Parts of a second are cut off, so a file can look up to a second older than asked but not
// younger.
void age_by(const stdfs::path& path, std::chrono::seconds age) {
  const auto then = std::chrono::system_clock::now() - age;
  const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(then);
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = seconds.time_since_epoch().count();
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(FsIntegration, StaleTemporaryFilesOfAKilledWriterAreRemoved) {
  TempDir dir;
  const auto target = dir.path() / "state.json";
  write_plain(target, "{}");
  for (int kill = 0; kill < 3; ++kill) write_killed_midway(target);

  std::vector<stdfs::path> leftovers;
  for (const auto& name : entries(dir.path())) {
    if (name != "state.json") leftovers.push_back(dir.path() / name);
  }
  // Three killed writers left three files, so each run picked a name of its own.
  ASSERT_EQ(leftovers.size(), 3u);
  // Five seconds past the limit, so the files count as stale without depending on the exact
  // boundary.
  const auto old = STALE_TEMP_FILE_AGE + std::chrono::seconds(5);
  age_by(leftovers[0], old);
  age_by(leftovers[1], old);
  // The third stands for the live file of a writer still at work.
  const std::string live = leftovers[2].filename();

  // Names that are not a temporary file of this state file, all old enough.
  const std::string hex = "0123456789abcdef";
  // Each name misses the pattern in one way: another file's name, 15 digits, capital letters, 17
  // digits, no leading dot, or a different tag. As all of them are old, the name is all that keeps
  // them.
  const std::vector<std::string> kept_names = {
      ".other.json.tmp-" + hex,    // another state file's
      ".state.json.tmp-" + hex.substr(1),
      ".state.json.tmp-0123456789ABCDEF",
      ".state.json.tmp-" + hex + "0",
      "state.json.tmp-" + hex,
      ".state.json.corrupt-20260101T000000Z",
  };
  for (const auto& name : kept_names) {
    write_plain(dir.path() / name, "keep");
    age_by(dir.path() / name, old);
  }
  // Exactly the right name, but nothing write_file_atomic would have made.
  stdfs::create_directory(dir.path() / (".state.json.tmp-" + hex.substr(0, 15) + "1"));
  // The link gets a target that exists, so a sweep that followed links would see a regular file
  // there.
  write_plain(dir.path() / "elsewhere", "the link's target");
  stdfs::create_symlink(dir.path() / "elsewhere", dir.path() / (".state.json.tmp-" + hex.substr(0, 15) + "2"));
  age_by(dir.path() / (".state.json.tmp-" + hex.substr(0, 15) + "1"), old);
  age_by(dir.path() / (".state.json.tmp-" + hex.substr(0, 15) + "2"), old);

  auto removed = remove_stale_temp_files(target);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  // Just the two aged leftovers count; the third has the right name but is too young.
  EXPECT_EQ(*removed, 2u);

  std::set<std::string> expected(kept_names.begin(), kept_names.end());
  expected.insert({"state.json", live, "elsewhere", ".state.json.tmp-" + hex.substr(0, 15) + "1",
                   ".state.json.tmp-" + hex.substr(0, 15) + "2"});
  EXPECT_EQ(entries(dir.path()), expected);
  EXPECT_EQ(read_file(target).value(), "{}");

  // Once old enough the last one goes too, and the state file still saves.
  age_by(dir.path() / live, old);
  EXPECT_EQ(remove_stale_temp_files(target).value(), 1u);
  ASSERT_TRUE(write_file_atomic(target, "{\"after\":1}").has_value());
  expected.erase(live);
  EXPECT_EQ(entries(dir.path()), expected);
}

TEST(FsIntegration, StaleTemporaryFilesOfAStateFileNeverWrittenAreRemoved) {
  TempDir dir;
  // The first save of a new state file was killed: only its temporary is left.
  const auto target = dir.path() / "bindings.json";
  write_killed_midway(target);
  ASSERT_EQ(entries(dir.path()).size(), 1u);
  // The temporary set lives until the end of the whole statement, so the name its iterator refers
  // to is still valid inside the call.
  age_by(dir.path() / *entries(dir.path()).begin(), STALE_TEMP_FILE_AGE + std::chrono::seconds(5));
  // The state file itself does not exist here; the sweep needs only its folder and its name.
  EXPECT_EQ(remove_stale_temp_files(target).value(), 1u);
  EXPECT_TRUE(entries(dir.path()).empty());

  // Nothing to clean where the folder itself does not exist yet.
  EXPECT_EQ(remove_stale_temp_files(dir.path() / "missing" / "bindings.json").value(), 0u);
  // An empty path is an error, unlike a missing folder, which counts as nothing to remove.
  EXPECT_EQ(remove_stale_temp_files("").error(), EMPTY_PATH_TEXT);
}

// A writer that holds its temporary file's lock lives, however old the file
// looks (stopped in a debugger, a laptop asleep): its file stays. Killed, the
// kernel lets the lock go and the file is swept.
TEST(FsIntegration, AStaleLookingTemporaryFileWhoseWriterLivesStaysUntilTheWriterDies) {
  TempDir dir;
  const auto target = dir.path() / "state.json";
  const auto temp = dir.path() / ".state.json.tmp-0123456789abcdef";
  // Made by hand under a matching name, so the age set below and the lock are what decide its
  // fate.
  write_plain(temp, "half");
  // Through this pipe the child reports that it has tried the lock. Without the wait the sweep
  // could run before the lock is held and remove the file.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
    // The lock attempt does not block, so the child sends an answer either way: '1' if the file
    // was opened and locked, '0' if not.
    const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
    (void)!::write(ready[1], &held, 1);
    // The open descriptor holds the lock for as long as the child lives. The loop also keeps the
    // child from returning into the test code.
    for (;;) ::pause();
  }
  // Never left behind, whatever check below fails.
  struct Reap {
    pid_t pid;
    ~Reap() {
      // A pid of 0 or -1 would make kill signal the process group or every process it may reach,
      // so -1 can serve to mark a child already waited for.
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{writer};
  ::close(ready[1]);
  char held = 0;
  // The parent closed its own write end above, so if the child dies early this read returns 0 and
  // fails the check; it does not wait for ever.
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(held, '1');
  age_by(temp, STALE_TEMP_FILE_AGE + std::chrono::seconds(5));
  // The name matches and the age is past the limit, so the lock is the only thing that can keep
  // this file.
  EXPECT_EQ(remove_stale_temp_files(target).value(), 0u);
  EXPECT_TRUE(stdfs::exists(temp));

  ::kill(writer, SIGKILL);
  // Waiting makes sure the child is gone, and its lock with it, before the next sweep looks at the
  // file.
  ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
  // The child has been reaped and its number may be given to another process, so the destructor
  // must not signal it.
  reap.pid = -1;
  EXPECT_EQ(remove_stale_temp_files(target).value(), 1u);
  EXPECT_FALSE(stdfs::exists(temp));
}

// ------------------------------------------------------------------ move aside

TEST(FsIntegration, MoveAsideKeepsTheBrokenFileUnderAUniqueName) {
  TempDir dir;
  const auto target = dir.path() / "bindings.json";
  write_plain(target, "{broken");
  auto first = move_aside(target);
  ASSERT_TRUE(first.has_value()) << first.error();
  write_plain(target, "{broken again");
  auto second = move_aside(target);
  ASSERT_TRUE(second.has_value()) << second.error();

  // Both moves can fall within the same second and get the same stamp, so the second name needs
  // something more to stay unique.
  EXPECT_NE(*first, *second);
  EXPECT_FALSE(stdfs::exists(target));
  for (const auto& moved : {*first, *second}) {
    EXPECT_EQ(moved.parent_path(), dir.path());
    const std::string name = moved.filename();
    // "bindings.json.corrupt-" + "YYYYMMDDTHHMMSSZ", maybe with "-n".
    ASSERT_EQ(name.rfind("bindings.json.corrupt-", 0), 0u) << name;
    // "bindings.json.corrupt-" is 13 + 9 = 22 characters long, and the stamp is the 16 after it:
    // eight for the date, T at index 8, six for the time, Z at index 15. A "-n" suffix is left
    // out.
    const std::string stamp = name.substr(22, 16);
    EXPECT_EQ(stamp.size(), 16u);
    EXPECT_EQ(stamp[8], 'T');
    EXPECT_EQ(stamp[15], 'Z');
  }
  EXPECT_EQ(read_file(*first).value(), "{broken");
  EXPECT_EQ(read_file(*second).value(), "{broken again");
}

TEST(FsIntegration, MoveAsideOfAMissingFileFails) {
  TempDir dir;
  EXPECT_EQ(move_aside(dir.path() / "absent.json").error(), "No such file or directory");
}

// ----------------------------------------------------------------- containment

// ws/            the root
//   inside/file.txt
//   link_in      -> inside        (relative link that stays in)
//   link_out     -> ../outside    (folder link that leaves)
//   dangling_out -> <abs>/outside/new.txt (does not exist yet)
//   loop_a <-> loop_b
// wsx/           a sibling whose name starts with the root's
// outside/
// ws_link        -> ws            (the root reached through a link)
class FsContainmentIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // Expected paths are built from this one and compared with resolved paths, so the temporary
    // folder's own path must have no link in it.
    root = dir.path() / "ws";
    stdfs::create_directories(root / "inside");
    stdfs::create_directories(dir.path() / "wsx");
    stdfs::create_directories(dir.path() / "outside");
    write_plain(root / "inside" / "file.txt", "x");
    write_plain(dir.path() / "wsx" / "file.txt", "x");
    stdfs::create_symlink("inside", root / "link_in");
    stdfs::create_symlink("../outside", root / "link_out");
    stdfs::create_symlink(dir.path() / "outside" / "new.txt", root / "dangling_out");
    // A link can be made before its target exists, which is what allows two links to point at each
    // other.
    stdfs::create_symlink("loop_b", root / "loop_a");
    stdfs::create_symlink("loop_a", root / "loop_b");
    stdfs::create_symlink(root, dir.path() / "ws_link");
  }
  TempDir dir;
  stdfs::path root;
};

TEST_F(FsContainmentIntegration, CanonicalizeExistingPrefix) {
  struct Case {
    stdfs::path input;
    std::optional<stdfs::path> expected;  // none: refused
  };
  // Links are resolved before a ".." is applied: link_out leads to outside, whose parent is the
  // temporary folder, so "link_out/../wsx" gives the sibling wsx and not ws/wsx. A link to a
  // missing file still gives the place it points to. A missing tail is kept as written, but a ".."
  // after a missing name is refused.
  const Case cases[] = {
      {root / "inside" / "file.txt", root / "inside" / "file.txt"},
      {root / "link_in" / "new" / "deep.txt", root / "inside" / "new" / "deep.txt"},
      {dir.path() / "ws_link" / "." / "inside" / "", root / "inside"},
      {root / "link_out" / ".." / "wsx", dir.path() / "wsx"},
      {root / "dangling_out", dir.path() / "outside" / "new.txt"},
      {root / "missing" / ".." / "inside", std::nullopt},
      {root / "inside" / "file.txt" / "x", std::nullopt},
      {root / "loop_a" / "x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto result = canonicalize_existing_prefix(c.input);
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *c.expected);
    } else {
      EXPECT_FALSE(result.has_value());
    }
  }
  EXPECT_EQ(canonicalize_existing_prefix(root / "missing" / ".." / "x").error(),
            PARENT_STEP_IN_MISSING_PATH_TEXT);
  EXPECT_EQ(canonicalize_existing_prefix(root / "loop_a").error(),
            "Too many levels of symbolic links");
}

TEST_F(FsContainmentIntegration, IsContained) {
  // An answer of "out" is a successful result of false, while "refused" is an error without an
  // answer; callers have to tell the two apart.
  enum Want { in, out, refused };
  struct Case {
    stdfs::path candidate;
    Want want;
  };
  // The sibling wsx is out although its path begins with the text of the root's, so the comparison
  // goes by whole names. Names that do not exist yet are judged by the place they would be created
  // in.
  const Case cases[] = {
      {".", in},
      {"inside/file.txt", in},
      {"inside/not/yet/there.txt", in},
      {"link_in/file.txt", in},
      {"link_in/new.txt", in},
      {root / "inside", in},
      {"link_out", out},
      {"link_out/x.txt", out},
      {"dangling_out", out},
      {dir.path() / "wsx" / "file.txt", out},
      {dir.path() / "wsx", out},
      {"inside/../../outside/x", out},
      {"..", out},
      {"missing/../../outside", refused},
      {"", refused},
  };
  // The same table runs with the root reached through a link, so the root has to be resolved as
  // well before the two are compared.
  for (const stdfs::path& given_root : {root, dir.path() / "ws_link"}) {
    for (const auto& c : cases) {
      // Joining an absolute candidate gives the candidate alone, so the trace shows the path that
      // is really tested.
      SCOPED_TRACE(given_root / c.candidate);
      auto result = is_contained(given_root, c.candidate);
      if (c.want == refused) {
        EXPECT_FALSE(result.has_value());
      } else {
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, c.want == in);
      }
    }
  }
}

TEST_F(FsContainmentIntegration, ResolveInsideGivesTheCanonicalPathOrRefuses) {
  // Both links are resolved, the one to the root and the one inside it, and the missing file name
  // is kept at the end.
  EXPECT_EQ(resolve_inside(dir.path() / "ws_link", "link_in/new.txt").value(),
            root / "inside" / "new.txt");
  EXPECT_EQ(resolve_inside(root, "link_out/x.txt").error(), OUTSIDE_ROOT_TEXT);
  EXPECT_EQ(resolve_inside(root, dir.path() / "wsx").error(), OUTSIDE_ROOT_TEXT);
}

// ------------------------------------------------------------------- XDG roots

TEST(FsRoots, XdgVariablesAndHomeFallback) {
  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::optional<std::string> xdg;
    // Expected under HOME ("~") or absolute; empty: HOME error text.
    std::string data, cache, config, error;
  };
  // An XDG value that is empty or relative is ignored and the folder under HOME is used. An
  // absolute one is enough by itself, even with HOME unset. An empty HOME gives the same error as
  // an unset one, while a relative HOME has its own text.
  const Case cases[] = {
      {"xdg set", "/home/u", "/x/y", "/x/y", "/x/y", "/x/y", ""},
      {"xdg unset", "/home/u", std::nullopt, "/home/u/.local/share", "/home/u/.cache",
       "/home/u/.config", ""},
      {"xdg empty", "/home/u", "", "/home/u/.local/share", "/home/u/.cache", "/home/u/.config",
       ""},
      {"xdg relative", "/home/u", "rel/dir", "/home/u/.local/share", "/home/u/.cache",
       "/home/u/.config", ""},
      {"xdg set, no home", std::nullopt, "/x/y", "/x/y", "/x/y", "/x/y", ""},
      {"no home", std::nullopt, std::nullopt, "", "", "", std::string(HOME_NOT_SET_TEXT)},
      {"empty home", "", "", "", "", "", std::string(HOME_NOT_SET_TEXT)},
      {"relative home", "home/u", std::nullopt, "", "", "", std::string(HOME_NOT_ABSOLUTE_TEXT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    env.set("HOME", c.home);
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("XDG_CACHE_HOME", c.xdg);
    env.set("XDG_CONFIG_HOME", c.xdg);
    // The three functions are called as this array is built, so the variables have to be set
    // before it.
    const std::pair<platform::Result<stdfs::path>, std::string> results[] = {
        {data_root(), c.data}, {cache_root(), c.cache}, {config_root(), c.config}};
    for (const auto& [result, expected] : results) {
      if (c.error.empty()) {
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->string(), expected);
      } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
      }
    }
  }
}

TEST(FsText, PathToTextLossyReplacesInvalidBytes) {
  EXPECT_EQ(path_to_text_lossy("/srv/My Project"), "/srv/My Project");
  EXPECT_EQ(path_to_text_lossy("/tmp/caf\xC3\xA9"), "/tmp/caf\xC3\xA9");
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one. The lone ff byte becomes U+FFFD, while the valid two-byte letter above is left as it is.
  EXPECT_EQ(path_to_text_lossy("/tmp/a\xFF" "b"), "/tmp/a\xEF\xBF\xBD" "b");
}

}  // namespace
