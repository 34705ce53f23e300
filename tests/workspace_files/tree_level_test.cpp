#include "workspace_files/tree/tree_level.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>

#include "platform/text/name_escape.hpp"
#include "tree_fixture.hpp"
#include "workspace_files/tree/generations.hpp"
#include "workspace_files/tree/kept_listings.hpp"
#include "workspace_files/tree/kept_rules.hpp"
#include "platform/time/clock.hpp"
#include "tree_services_fixture.hpp"

namespace {

using namespace workspace_files::tree;
namespace ignore = workspace_files::ignore;
using tree_test::Scratch;

constexpr std::size_t WHOLE = std::numeric_limits<std::size_t>::max();

// A page as the window reads it: the text it receives, and its entries read
// back from that text, names and paths as the disk has them.
struct ShownPage {
  std::string text;
  std::vector<WorkspaceTreeNode> children;
  std::optional<std::size_t> next_offset;
  std::size_t total = 0;
};

std::optional<std::uint64_t> number_of(const platform::Json& value) {
  return value.is_null() ? std::nullopt : std::optional<std::uint64_t>(value.get<std::uint64_t>());
}

std::string as_on_disk(const platform::Json& value) {
  const auto text = value.get<std::string>();
  return platform::text::unescape_name(text).value_or(text);
}

WorkspaceTreeNode node_of(const platform::Json& record) {
  WorkspaceTreeNode node;
  node.name = as_on_disk(record.at("name"));
  node.is_directory = record.at("kind") == "directory";
  node.path = as_on_disk(record.at("path"));
  node.line_count = number_of(record.at("lineCount"));
  node.file_count = number_of(record.at("fileCount"));
  node.size = number_of(record.at("size"));
  node.mtime_ms = number_of(record.at("mtimeMs"));
  if (!record.at("children").is_null()) {
    node.children.emplace();
    for (const auto& child : record.at("children")) node.children->push_back(node_of(child));
  }
  return node;
}

ShownPage shown_page(const TreeLevelPage& page) {
  ShownPage shown;
  shown.text = page.json;
  const auto read = platform::parse_json(shown.text);
  EXPECT_TRUE(read) << shown.text;
  if (!read) return shown;
  for (const auto& record : (*read)["children"]) shown.children.push_back(node_of(record));
  shown.next_offset = number_of((*read)["nextOffset"]);
  shown.total = (*read)["total"].get<std::size_t>();
  EXPECT_EQ(shown.next_offset, page.next_offset);
  EXPECT_EQ(shown.total, page.total);
  return shown;
}

struct TreeLevelTest : ::testing::Test {
  Scratch home;
  Scratch root;
  tree_test::FixedBrain brain{home.path() / "brain"};
  tree_test::SuffixCodeFiles code_files;
  // The time a level is read at: the moment the test starts, unless a test
  // moves it to when what it wrote has long settled.
  platform::time::ManualClock clock{platform::time::system_clock().now_ms()};
  TreeBuildServices services{brain, code_files, clock};

  // Reads from now on happen an hour after anything the test wrote.
  void read_an_hour_later() { clock.set_ms(platform::time::system_clock().now_ms() + 3'600'000); }

  ShownPage level(std::string_view folder, std::size_t offset = 0, std::size_t budget = WHOLE) {
    auto page = list_tree_level(root.path(), folder, offset, budget, services);
    EXPECT_TRUE(page) << folder << ": " << (page ? "" : page.error());
    return page ? shown_page(*page) : ShownPage{};
  }
};

// What the whole walk shows of one folder, as a level listing gives it:
// the same entries in the same order, folders without their own.
std::vector<std::string> shown(const std::vector<WorkspaceTreeNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& node : nodes) out.push_back(node.path + (node.is_directory ? "/" : ""));
  return out;
}

void expect_levels_match_the_walk(TreeLevelTest& test, const std::vector<WorkspaceTreeNode>& walked,
                                  const std::string& folder) {
  const auto page = test.level(folder);
  EXPECT_EQ(shown(page.children), shown(walked)) << folder;
  EXPECT_EQ(page.total, walked.size());
  EXPECT_FALSE(page.next_offset.has_value());
  for (std::size_t i = 0; i < walked.size() && i < page.children.size(); ++i) {
    const auto& node = page.children[i];
    if (walked[i].is_directory && walked[i].path.starts_with("/.WorkspaceBrain")) {
      EXPECT_EQ(node.children, walked[i].children) << "the portal comes whole";
      continue;
    }
    EXPECT_EQ(node.size, walked[i].size) << node.path;
    EXPECT_EQ(node.mtime_ms, walked[i].mtime_ms) << node.path;
    EXPECT_FALSE(node.children.has_value()) << node.path << " is listed when it is opened";
    if (walked[i].is_directory) expect_levels_match_the_walk(test, *walked[i].children, walked[i].path);
  }
}

TEST_F(TreeLevelTest, EveryFolderListsWhatTheWholeWalkShowsOfIt) {
  root.dir("Src/empty");
  root.file("a/one.txt");
  root.file("B.txt");
  root.file("Émile.txt");
  root.file(".env");
  root.file(".github/ci.yml");
  root.file(".DS_Store");
  root.file("node_modules/x.js");
  root.file(".git/HEAD");
  root.file("sub/.gitignore", "*.log\n");
  root.file("sub/a_nested/inner.log");
  root.file("sub/a_nested/inner.txt");
  root.file("sub/z.log");
  root.file("top.log");
  root.file("evil\nname/x.rs", "1\n");
  std::filesystem::create_symlink(root.path() / "B.txt", root.path() / "link.txt");
  std::filesystem::create_symlink(root.path() / "a", root.path() / "linkdir");
  auto data = *brain.data_dir_for_root(root.path());
  std::filesystem::create_directories(data / "skills");
  std::ofstream(data / "skills/deploy.md") << "a\n";

  auto built = build_tree_for_dir(root.path(), "", services);
  ASSERT_TRUE(built) << built.error();
  ASSERT_GT(built->tree.size(), 5u);
  expect_levels_match_the_walk(*this, built->tree, "/");
  EXPECT_EQ(shown(level("").children), shown(built->tree));
}

TEST_F(TreeLevelTest, PagesStayWithinTheBudgetAndTogetherGiveTheWholeFolder) {
  // Names the reply shows escaped take up to four times their bytes.
  for (int i = 0; i < 300; ++i) root.file("wide/f" + std::to_string(1000 + i) + (i % 2 ? ".txt" : "\xff\xfe\xfd\xfc\xfb.txt"));
  root.dir("wide/zfolder");
  const auto whole = level("/wide");
  ASSERT_EQ(whole.total, 301u);

  const std::size_t budget = 4096;
  std::vector<WorkspaceTreeNode> joined;
  std::size_t offset = 0;
  int pages = 0;
  for (;;) {
    const auto page = level("/wide", offset, budget);
    ++pages;
    ASSERT_FALSE(page.children.empty());
    const std::string& text = page.text;
    EXPECT_LE(text.size(), budget) << "page " << pages;
    // The page as the window receives it: each entry the record the whole
    // tree writes for it.
    const auto read = platform::parse_json(text);
    ASSERT_TRUE(read) << text;
    ASSERT_EQ((*read)["children"].size(), page.children.size());
    for (std::size_t i = 0; i < page.children.size(); ++i) {
      EXPECT_EQ(platform::parse_json(platform::dump_compact(to_json(page.children[i]))), (*read)["children"][i]);
    }
    EXPECT_EQ((*read)["total"], page.total);
    EXPECT_EQ((*read)["nextOffset"], page.next_offset ? platform::Json(*page.next_offset) : platform::Json(nullptr));
    EXPECT_EQ(page.total, 301u);
    joined.insert(joined.end(), page.children.begin(), page.children.end());
    if (!page.next_offset) break;
    EXPECT_EQ(*page.next_offset, offset + page.children.size());
    offset = *page.next_offset;
    ASSERT_LT(pages, 301);
  }
  EXPECT_GT(pages, 5);
  EXPECT_EQ(shown(joined), shown(whole.children));

  // An entry larger than the budget still comes, alone, so the folder can be read to its end.
  const auto tiny = level("/wide", 0, 1);
  EXPECT_EQ(tiny.children.size(), 1u);
  EXPECT_EQ(tiny.next_offset, 1u);
  EXPECT_TRUE(level("/wide", 301, budget).children.empty());
}

// What a page shows of each entry, sizes and times included.
std::vector<std::string> shown_with_figures(const std::vector<WorkspaceTreeNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& node : nodes) {
    out.push_back(node.path + (node.is_directory ? "/" : "") + " size=" + std::to_string(node.size.value_or(0)) +
                  " mtime=" + std::to_string(node.mtime_ms.value_or(0)));
  }
  return out;
}

// A page only orders and stats as far as it reaches; whatever offset it
// starts at, it shows what the whole walk (every entry stat'ed and sorted)
// shows there: names equal once folded in the listing's order, folders
// first, sizes and times.
TEST_F(TreeLevelTest, APageFromAnyOffsetShowsWhatTheWholeWalkShowsThere) {
  for (int i = 0; i < 1300; ++i) {
    const std::string stem = "n" + std::to_string(100000 + (i * 7919) % 1300);
    root.file("wide/" + stem + (i % 3 == 0 ? ".TXT" : ".txt"), std::string(static_cast<std::size_t>(i % 17), 'x'));
    if (i % 5 == 0) root.file("wide/" + stem + (i % 3 == 0 ? ".txt" : ".TXT"), std::string(static_cast<std::size_t>(i % 11), 'y'));
  }
  for (const char* name : {"Read.md", "read.md", "READ.md", "Émile.md", "émile.md", "Zed", "a_dir", "B_dir"}) {
    root.file(std::string("wide/") + name);
  }
  root.dir("wide/.WorkspaceBrain");
  for (int i = 0; i < 40; ++i) root.dir("wide/d" + std::to_string(40 - i));

  auto built = build_tree_for_dir(root.path(), "", services);
  ASSERT_TRUE(built) << built.error();
  const auto wide = std::find_if(built->tree.begin(), built->tree.end(), [](const auto& n) { return n.name == "wide"; });
  ASSERT_NE(wide, built->tree.end());
  std::vector<WorkspaceTreeNode> walked = *wide->children;
  for (auto& node : walked) node.children.reset();
  const auto expected = shown_with_figures(walked);
  ASSERT_GT(expected.size(), 1600u);

  struct Case {
    std::size_t offset;
    std::size_t budget;
  };
  const std::size_t count = expected.size();
  for (const Case& c : std::vector<Case>{{0, 4096}, {0, WHOLE}, {1, 4096}, {39, 2048}, {41, 4096}, {511, 4096},
                                         {512, 4096}, {513, 1}, {900, WHOLE}, {count - 1, 4096}, {count, 4096}}) {
    const auto page = level("/wide", c.offset, c.budget);
    const auto end = std::min(count, c.offset + page.children.size());
    EXPECT_EQ(shown_with_figures(page.children),
              std::vector<std::string>(expected.begin() + static_cast<std::ptrdiff_t>(c.offset),
                                       expected.begin() + static_cast<std::ptrdiff_t>(end)))
        << "offset " << c.offset << " budget " << c.budget;
    EXPECT_EQ(page.total, count);
    EXPECT_EQ(page.next_offset, end < count ? std::optional<std::size_t>(end) : std::nullopt) << "offset " << c.offset;
    if (c.offset < count) {
      EXPECT_FALSE(page.children.empty()) << "offset " << c.offset;
    }
  }
}

// Pages order most entries by the first bytes of their folded names alone;
// names alike in those bytes, or in all of them, must still come as the
// whole walk's sort puts them: by the rest of the name, shorter first, bytes
// above ASCII after it, names equal once folded as the folder lists them.
TEST_F(TreeLevelTest, NamesAlikeInTheirFirstBytesComeInTheWalksOrderOnEveryPage) {
  const std::vector<std::string> names = {
      "abcdefghijklmnop", "abcdefghijklmnopq", "abcdefghijklmnoP", "ABCDEFGHIJKLMNOPQ", "abcdefghijklmnop.txt",
      "abcdefghijklmno", "abcdefgh", "abcdefg", "abcdefghi", "abcdefgh\xc3\xa9", "abcdefgh\xc3\x89", "abcdefgh_",
      "abcdefgh~", "abcdefgh\xff", "abcdefgh\"q\"", "abcdefgh\\x", "a", "A", "", "same-prefix-for-forty-bytes-of-the-name-a",
      "same-prefix-for-forty-bytes-of-the-name-B", "same-prefix-for-forty-bytes-of-the-name-a.txt",
      "SAME-prefix-for-forty-bytes-of-the-name-A", "\xc3\xa9mile-\xc3\xa9mile-\xc3\xa9mile-1",
      "\xc3\x89mile-\xc3\xa9mile-\xc3\xa9mile-1", "\xc3\xa9mile-\xc3\xa9mile-\xc3\xa9mile"};
  for (const auto& name : names) {
    if (!name.empty()) root.file("wide/" + name);
  }
  for (const char* folder : {"abcdefghijklmnop", "ABCDEFGHIJKLMNOPx", "abcdefgh"}) root.dir(std::string("wide/") + folder + "_dir");
  // Enough alike names that a first page orders only part of the folder,
  // and that the later pages come from a listing laid out again in order.
  for (int i = 0; i < 2100; ++i) {
    const std::string number = std::to_string(100000 + (i * 7919) % 2100);
    root.file("wide/" + std::string(i % 2 ? "Long-Shared-Prefix-Of-Names-" : "long-shared-prefix-of-names-") + number);
  }
  const timespec hour_ago{::time(nullptr) - 3600, 0};
  const timespec times[2] = {hour_ago, hour_ago};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root.path() / "wide").c_str(), times, 0), 0);

  auto built = build_tree_for_dir(root.path(), "", services);
  ASSERT_TRUE(built) << built.error();
  const auto wide = std::find_if(built->tree.begin(), built->tree.end(), [](const auto& n) { return n.name == "wide"; });
  ASSERT_NE(wide, built->tree.end());
  const auto expected = shown(*wide->children);
  ASSERT_GT(expected.size(), 2120u);

  EXPECT_EQ(shown(level("/wide").children), expected) << "one page";
  const auto from_middle = level("/wide", 360, 4096);
  ASSERT_FALSE(from_middle.children.empty());
  EXPECT_EQ(shown(from_middle.children),
            std::vector<std::string>(expected.begin() + 360,
                                     expected.begin() + 360 + static_cast<std::ptrdiff_t>(from_middle.children.size())))
      << "a first page from the middle";
  std::vector<std::string> paged;
  std::size_t pages = 0;
  for (std::optional<std::size_t> offset = 0; offset; ++pages) {
    const auto page = level("/wide", *offset, 4096);
    for (const auto& name : shown(page.children)) paged.push_back(name);
    offset = page.next_offset;
    ASSERT_LT(pages, 1000u);
  }
  EXPECT_GT(pages, 10u);
  EXPECT_EQ(paged, expected) << "every page, the later ones from the kept listing";
}

// A file removed after the folder was read but before its page was cut is
// left out, and the page says what a listing made after the removal would:
// the next page starts at the entry after this page's last, none skipped.
TEST_F(TreeLevelTest, AFileGoneSinceTheListingLeavesThePageAndNoEntryIsSkipped) {
  for (int i = 0; i < 40; ++i) root.file("wide/f" + std::to_string(100 + i) + ".txt");
  ignore::WorkspaceIgnoreFilter filter(root.path());
  const int dir_fd = ::open((root.path() / "wide").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  auto listing = FolderListing::read(dir_fd, "wide", filter);
  ASSERT_TRUE(listing) << listing.error();
  std::filesystem::remove(root.path() / "wide/f102.txt");
  std::filesystem::remove(root.path() / "wide/f104.txt");
  std::filesystem::remove(root.path() / "wide/f130.txt");  // past the page: not looked at

  const std::size_t budget = 1800;  // about ten entries
  auto paged = listing->page(0, budget);
  ASSERT_TRUE(paged) << paged.error();
  const auto first = std::optional<ShownPage>(shown_page(*paged));
  const auto names = shown(first->children);
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(names[0], "/wide/f100.txt");
  EXPECT_EQ(names[1], "/wide/f101.txt");
  EXPECT_EQ(names[2], "/wide/f103.txt");
  EXPECT_EQ(names[3], "/wide/f105.txt");
  EXPECT_EQ(first->total, 38u);
  ASSERT_TRUE(first->next_offset.has_value());
  EXPECT_EQ(*first->next_offset, first->children.size());

  const auto next = level("/wide", *first->next_offset, budget);
  ASSERT_FALSE(next.children.empty());
  const int last = std::stoi(names.back().substr(7, 3));
  EXPECT_EQ(next.children.front().path, "/wide/f" + std::to_string(last + 1) + ".txt");
  EXPECT_EQ(next.total, 37u);
}

// The pages of a wide folder after its first come from the listing the first
// page read, so paging through it costs about one listing, not one per page;
// and each such page shows what a listing made at that moment would,
// whatever changed in between: the folder's entries, its ignore rules, the
// files' sizes, the root's generation.
TEST_F(TreeLevelTest, LaterPagesOfAWideFolderComeFromItsListingAndFollowEveryChange) {
  for (int i = 0; i < 600; ++i) root.file("wide/entry_" + std::to_string(1000 + i) + ".txt", "x");
  root.file("wide/.gitignore", "*.skip\n");
  root.file("wide/zz.skip");
  // The folder and its rules as one that has not changed for an hour: a
  // listing of a folder changed a moment ago is not kept.
  const auto settle = [&] {
    const timespec hour_ago{::time(nullptr) - 3600, 0};
    const timespec times[2] = {hour_ago, hour_ago};
    for (const char* path : {"wide", "wide/.gitignore"}) {
      ASSERT_EQ(::utimensat(AT_FDCWD, (root.path() / path).c_str(), times, 0), 0) << path;
    }
  };
  // What a listing made now shows from `offset`, without the kept ones.
  const auto fresh_page = [&](std::size_t offset, std::size_t budget) {
    ignore::WorkspaceIgnoreFilter filter(root.path());
    filter.enter_dir(root.path() / "wide", "wide");
    auto listing = FolderListing::read(::open((root.path() / "wide").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                                       "wide", filter);
    EXPECT_TRUE(listing);
    auto page = listing->page(offset, budget);
    EXPECT_TRUE(page);
    return page ? shown_page(*page) : ShownPage{};
  };
  const auto sizes = [](const ShownPage& page) {
    std::vector<std::optional<std::uint64_t>> out;
    for (const auto& node : page.children) out.push_back(node.size);
    return out;
  };
  const std::size_t budget = 2400;  // about a dozen entries
  settle();
  // Their change times cannot be set back: the pages are read when those
  // have settled too.
  read_an_hour_later();

  // Through every page with nothing changing, the kept listing serving the
  // later ones: together they are the whole folder.
  std::vector<std::string> paged;
  std::size_t pages = 0;
  for (std::optional<std::size_t> offset = 0; offset; ++pages) {
    const auto page = level("/wide", *offset, budget);
    for (const auto& name : shown(page.children)) paged.push_back(name);
    offset = page.next_offset;
    ASSERT_LT(pages, 1000u);
  }
  EXPECT_GT(pages, 10u);
  EXPECT_EQ(paged, shown(level("/wide").children));

  struct Change {
    const char* what;
    std::function<void()> make;
  } changes[] = {
      {"nothing", [] {}},
      {"a file on the page grew", [&] { root.file("wide/entry_1100.txt", "grown to a longer text"); }},
      {"a file made before the page", [&] { root.file("wide/aaa.txt"); }},
      {"a file removed before the page", [&] { std::filesystem::remove(root.path() / "wide/entry_1001.txt"); }},
      {"the folder's ignore file changed in place",
       [&] { std::ofstream(root.path() / "wide/.gitignore", std::ios::in | std::ios::out) << "entry_10*\n"; }},
      {"the root's generation moved", [&] { bump_workspace_tree_generation(root.path()); }},
  };
  std::size_t offset = 0;
  (void)level("/wide", 0, budget);  // the first page: its listing is kept
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    offset += 12;
    change.make();
    const auto page = level("/wide", offset, budget);
    const auto expected = fresh_page(offset, budget);
    EXPECT_EQ(shown(page.children), shown(expected.children));
    EXPECT_EQ(sizes(page), sizes(expected));
    EXPECT_EQ(page.total, expected.total);
    EXPECT_EQ(page.next_offset, expected.next_offset);
    // Settled again, and its listing kept for the next change.
    settle();
    (void)level("/wide", offset, budget);
  }

  // A folder the root's rules come to ignore is shown no more, though its
  // listing was kept.
  root.file(".gitignore", "wide/\n");
  auto hidden = list_tree_level(root.path(), "/wide", offset, budget, services);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), std::string(NOT_A_TREE_PATH_TEXT) + "/wide");
}

// The rules on the way to a folder are compiled once while their files
// stay as they were; a rule file rewritten to the same size with its time
// set back is still told apart, by the time of its change.
TEST_F(TreeLevelTest, RulesKeptForTheNextFolderFollowEveryRewriteOfTheirFiles) {
  root.file("sub/x.aaa");
  root.file("sub/x.bbb");
  const timespec hour_ago{::time(nullptr) - 3600, 0};
  const auto write_settled = [&](const char* rules) {
    root.file(".gitignore", rules);
    const timespec times[2] = {hour_ago, hour_ago};
    for (const char* path : {".gitignore", "sub"}) {
      ASSERT_EQ(::utimensat(AT_FDCWD, (root.path() / path).c_str(), times, 0), 0) << path;
    }
  };
  read_an_hour_later();
  write_settled("*.aaa\n");
  EXPECT_EQ(shown(level("/sub").children), std::vector<std::string>{"/sub/x.bbb"});
  EXPECT_EQ(shown(level("/sub").children), std::vector<std::string>{"/sub/x.bbb"});
  write_settled("*.bbb\n");
  EXPECT_EQ(shown(level("/sub").children), std::vector<std::string>{"/sub/x.aaa"});
  write_settled("sub/\n");
  auto hidden = list_tree_level(root.path(), "/sub", 0, WHOLE, services);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), std::string(NOT_A_TREE_PATH_TEXT) + "/sub");
}

// On a file system whose times are whole seconds, a rule file rewritten at
// the same size within the second it was read in, its modification time set
// back (`cp -p`, an unpacked archive), shows the very mark it was read with.
// Only its change time, which cannot be set back, tells that it may have
// changed after the read, so what was read then is not kept.
TEST_F(TreeLevelTest, RulesReadWithinTheTickOfAChangeAreNeverUsedAgain) {
  constexpr std::int64_t SECOND = 1'000'000'000;
  const std::timespec read_at{::time(nullptr), 0};
  const std::int64_t now = read_at.tv_sec * SECOND;
  const std::int64_t hour_ago = now - 3600 * SECOND;
  using Mark = ListingStamp::Mark;
  const struct {
    const char* what;
    Mark mark;
    bool settled;
  } cases[] = {
      {"untouched for an hour", Mark{true, 1, 2, 9, hour_ago, hour_ago}, true},
      {"rewritten this second, its time set back", Mark{true, 1, 2, 9, hour_ago, now}, false},
      {"written this second", Mark{true, 1, 2, 9, now, now}, false},
      {"not there", Mark{}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(marks_settled({c.mark}, read_at), c.settled);
    ListingStamp stamp;
    stamp.folder = Mark{true, 1, 3, 4096, hour_ago, hour_ago};
    stamp.ignore_files = {c.mark};
    EXPECT_EQ(listing_settled(stamp, read_at), c.settled);
    // The folder's own entries are told apart the same way.
    std::swap(stamp.folder, stamp.ignore_files.front());
    if (c.mark.exists) EXPECT_EQ(listing_settled(stamp, read_at), c.settled);

    // Kept, the rules read then would be found again by the same mark after
    // the rewrite: the old rules, showing the file they ignored.
    KeptRules kept;
    const RulesDownTo rules = std::make_shared<ignore::WorkspaceIgnoreFilter>(root.path());
    kept.keep("rules", {c.mark}, read_at, rules);
    EXPECT_EQ(kept.find("rules", {c.mark}).has_value(), c.settled);
  }

  // The same on the disk: a secret the rewritten rules ignore is hidden and
  // the file they stop ignoring is shown, at once.
  root.file("secret.key");
  root.file("wanted.txt");
  const timespec back[2] = {{read_at.tv_sec - 3600, 0}, {read_at.tv_sec - 3600, 0}};
  root.file(".gitignore", "wanted.txt\n");
  ASSERT_EQ(::utimensat(AT_FDCWD, (root.path() / ".gitignore").c_str(), back, 0), 0);
  EXPECT_EQ(shown(level("/").children), (std::vector<std::string>{"/.gitignore", "/secret.key"}));
  root.file(".gitignore", "secret.key\n");
  ASSERT_EQ(::utimensat(AT_FDCWD, (root.path() / ".gitignore").c_str(), back, 0), 0);
  EXPECT_EQ(shown(level("/").children), (std::vector<std::string>{"/.gitignore", "/wanted.txt"}));
}

TEST_F(TreeLevelTest, ReachesNothingOutsideTheShownFolders) {
  Scratch outside;
  outside.file("secret.txt");
  root.file("a/file.txt");
  root.file("node_modules/pkg/index.js");
  root.file("sub/.gitignore", "hidden/\n");
  root.file("sub/hidden/x.txt");
  std::filesystem::create_symlink(outside.path(), root.path() / "out");
  std::filesystem::create_symlink(outside.path(), root.path() / "a/out");
  for (const std::string& folder : std::vector<std::string>{"/..", "/a/..", "/../" + outside.path().filename().string(), "/out", "/a/out",
                                   "/a/file.txt", "/missing", "/node_modules/pkg", "/sub/hidden", "/a/./"}) {
    auto page = list_tree_level(root.path(), folder, 0, WHOLE, services);
    ASSERT_FALSE(page) << folder;
    EXPECT_EQ(page.error(), std::string(NOT_A_TREE_PATH_TEXT) + folder);
  }
  EXPECT_EQ(shown(level("/a/").children), (std::vector<std::string>{"/a/file.txt"}));
}

}  // namespace
