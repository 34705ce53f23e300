// The launchers and cli.json: written where the place is free or ours,
// pointing at the executable, runnable; never through a link and never over
// a file that some other program put there.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "peer/cli/launcher.hpp"
#include "platform/fs/fs.hpp"
#include "support/parsed_json.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Json;

// lstat describes a link itself and not its target, so a link put in a launcher's place cannot
// pass with the mode of what it points to. A missing file gives 0, which matches no expected mode.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// An unreadable file becomes a text that no expectation contains, so the comparison fails with a
// clear message.
std::string read(const fs::path& path) { return platform::fs::read_file(path).value_or("<missing>"); }

// The members are initialised in the order of declaration and the paths are built from
// home.root(), so home has to stay first.
struct Places {
  support::TempHome home{"peer-launcher"};
  // The space in the directory name makes the quotes in the launcher script matter.
  fs::path executable = home.root() / "opt" / "Vudo Veviz" / "vudovoveviz";
  fs::path config_launcher = home.root() / "config" / "VudovoVeviz" / "bin" / "vudovoveviz";
  fs::path cli = home.root() / "config" / "VudovoVeviz" / "cli.json";
  fs::path local_launcher = home.root() / ".local" / "bin" / "vudovoveviz";

  // Creates the executable but none of the launchers' directories; a test that needs those
  // occupied makes them itself.
  Places() {
    fs::create_directories(executable.parent_path());
    // The literal is split because E is a hex digit: written in one piece, the escape would run on
    // as \x7fE.
    std::ofstream(executable) << "\x7f" "ELF";
    fs::permissions(executable, fs::perms::owner_all);
  }
};

TEST(PeerLauncher, FreePlacesGetRunnableLaunchersAndTheDescription) {
  Places places;
  peer::cli::install_path_shim(places.executable);
  const std::string expected = "#!/bin/sh\nexec \"" + places.executable.string() + "\" \"$@\"\n";
  for (const fs::path& launcher : {places.config_launcher, places.local_launcher}) {
    EXPECT_EQ(read(launcher), expected) << launcher;
    EXPECT_EQ(mode_of(launcher), 0755u) << launcher;
  }
  EXPECT_EQ(read(places.cli), "{\n  \"bin\": \"" + places.executable.string() +
                                  "\",\n  \"commands\": [\n    \"oneshot\",\n    \"handle\",\n    \"handleit\",\n"
                                  "    \"tavrin\"\n  ]\n}");

  // The script really runs the executable with the arguments unchanged.
  std::ofstream(places.executable) << "#!/bin/sh\nprintf '%s|' \"$@\"\n";
  // Single quotes keep this outer shell from touching the arguments, so $HOME reaches the launcher
  // as five characters. The executable was rewritten in place and keeps its owner rights, so it
  // can run. With 2>&1 a shell error shows up in the comparison.
  const std::string command = "'" + places.local_launcher.string() + "' oneshot 'a b' '$HOME' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[256] = {};
  const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  ::pclose(pipe);
  // printf repeats its format for each argument, so three bars mean three arguments and "a b"
  // stayed one.
  EXPECT_EQ(std::string(buffer, got), "oneshot|a b|$HOME|");

  // A later start from elsewhere rewrites our own files.
  const fs::path moved = places.home.root() / "elsewhere" / "vudovoveviz";
  fs::create_directories(moved.parent_path());
  fs::copy_file(places.executable, moved);
  // The launcher in place still names the old path, so it has to be recognised as ours in spite of
  // that difference.
  peer::cli::install_path_shim(moved);
  EXPECT_EQ(read(places.local_launcher), "#!/bin/sh\nexec \"" + moved.string() + "\" \"$@\"\n");
  EXPECT_EQ(support::parsed_json(read(places.cli))["bin"], moved.string());
}

TEST(PeerLauncher, PlacesTakenByOthersAreLeftAlone) {
  Places places;
  fs::create_directories(places.local_launcher.parent_path());
  fs::create_directories(places.config_launcher.parent_path());
  const fs::path victim = places.home.root() / "victim.txt";
  std::ofstream(victim) << "keep me";
  // Writing through the link would change victim.txt, and replacing the link would lose it; both
  // are checked below.
  fs::create_symlink(victim, places.local_launcher);
  // The first line equals that of our own launcher, so a matching #!/bin/sh must not be enough to
  // claim the file.
  std::ofstream(places.config_launcher) << "#!/bin/sh\necho someone else's tool\n";
  std::ofstream(places.cli) << R"({"settings":"of another program"})";
  peer::cli::install_path_shim(places.executable);
  EXPECT_TRUE(fs::is_symlink(places.local_launcher));
  EXPECT_EQ(read(victim), "keep me");
  EXPECT_EQ(read(places.config_launcher), "#!/bin/sh\necho someone else's tool\n");
  EXPECT_EQ(read(places.cli), R"({"settings":"of another program"})");
}

TEST(PeerLauncher, TheExecutableItselfIsNeverOverwritten) {
  Places places;
  fs::create_directories(places.local_launcher.parent_path());
  fs::copy_file(places.executable, places.local_launcher);
  const std::string before = read(places.local_launcher);
  // The executable sits where the local launcher would go. Written there, the script would replace
  // the program and exec itself. The other place is free and still gets its launcher.
  peer::cli::install_path_shim(places.local_launcher);
  EXPECT_EQ(read(places.local_launcher), before);
  EXPECT_EQ(read(places.config_launcher), "#!/bin/sh\nexec \"" + places.local_launcher.string() + "\" \"$@\"\n");
}

TEST(PeerLauncher, NothingIsWrittenWithoutHomeOrForAnUnquotablePath) {
  {
    Places places;
    // Both variables go, since either one could still lead to a place to write.
    places.home.env().set("HOME", std::nullopt);
    places.home.env().set("XDG_CONFIG_HOME", std::nullopt);
    peer::cli::install_path_shim(places.executable);
    EXPECT_FALSE(fs::exists(places.config_launcher));
    EXPECT_FALSE(fs::exists(places.local_launcher));
  }
  {
    Places places;
    // Inside the launcher's double quotes the " would end the string and $(...) would be run by
    // the shell, so such a path gets no launcher at all.
    const fs::path odd = places.home.root() / "a\"$(touch pwned)\"" / "vudovoveviz";
    fs::create_directories(odd.parent_path());
    fs::copy_file(places.executable, odd);
    peer::cli::install_path_shim(odd);
    EXPECT_FALSE(fs::exists(places.local_launcher));
  }
}

}  // namespace
