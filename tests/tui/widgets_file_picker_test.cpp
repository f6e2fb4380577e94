// The file picker, on a temporary directory tree.
#include "tui/widgets/file_picker.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tui/text_width.h"

namespace varo::tui {
namespace {

namespace fs = std::filesystem;

// tmp/{.hidden.bin, a.txt, key.bin, link -> sub, sub/{inner.bin}, zdir/}
class FilePickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/picker-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* f : {".hidden.bin", "a.txt", "key.bin", "sub/inner.bin"}) {
      // This is what creates sub/, by way of "sub/inner.bin"; for the other names the parent is
      // the root, which exists already.
      fs::create_directories(fs::path(root_ / f).parent_path());
      // The temporary stream closes at the end of the statement, so the file is complete before a
      // picker lists it.
      std::ofstream(root_ / f) << "data";
    }
    fs::create_directory(root_ / "zdir");
    fs::create_directory_symlink(root_ / "sub", root_ / "link");
  }
  // remove_all deletes the link itself and does not follow it into sub/.
  void TearDown() override { fs::remove_all(root_); }

  FilePicker Picker(const fs::path& dir, bool hidden = false, int height = 10) {
    // Only .bin files may be chosen. A new picker has no rows until the command from Init has run
    // and its message has come back, so the helper does both steps and returns a loaded picker.
    FilePicker p(FilePickerOptions{dir.string(), {".bin"}, hidden, height});
    Deliver(p, p.Init());
    return p;
  }

  // Runs a listing command synchronously and hands its message to the picker.
  static void Deliver(FilePicker& p, const Cmd& cmd) {
    // A fatal assertion needs a function returning void, and it leaves only this helper; the
    // calling test goes on.
    ASSERT_TRUE(cmd);
    p.Update(cmd.Execute());
  }

  // The names of the listed rows ("> " marks the highlighted one).
  static std::vector<std::string> Rows(const FilePicker& p, bool highlighted_only) {
    // Must stay alive during the loop, since the lines are views into it; the names are copied
    // out.
    const std::string view = StripAnsi(p.View());
    std::vector<std::string> names;
    for (std::string_view line : SplitLines(view)) {
      const bool highlighted = line.starts_with("> ");
      // Rows start with "> " or two spaces; anything else, such as blank filler lines, is skipped.
      if (!highlighted && (highlighted_only || !line.starts_with("  "))) continue;
      // The name is what follows the last space in the row, so this helper works only for file
      // names without spaces.
      names.emplace_back(line.substr(line.rfind(' ') + 1));
    }
    return names;
  }
  static std::vector<std::string> Names(const FilePicker& p) { return Rows(p, false); }
  static std::string Highlighted(const FilePicker& p) {
    const auto rows = Rows(p, true);
    return rows.empty() ? "" : rows.front();
  }

  fs::path root_;
};

// The link to sub/ counts as a directory and sorts among them. Files of a type that may not be
// chosen, like a.txt, are listed all the same. With hidden files on, .hidden.bin takes index 3,
// right after the three directories.
TEST_F(FilePickerTest, ListsDirectoriesFirstWithoutHiddenFiles) {
  FilePicker p = Picker(root_);
  EXPECT_EQ(Names(p), (std::vector<std::string>{"link/", "sub/", "zdir/", "a.txt", "key.bin"}));
  EXPECT_EQ(Highlighted(p), "link/");
  // The view always has the picker's height.
  EXPECT_EQ(SplitLines(p.View()).size(), 10u);

  FilePicker all = Picker(root_, true);
  EXPECT_EQ(Names(all).back(), "key.bin");
  EXPECT_EQ(Names(all)[3], ".hidden.bin");
}

TEST_F(FilePickerTest, SelectionReports) {
  // "end" lands on key.bin, the last row, and "up" from there on a.txt. The last case chooses a
  // file and then moves: the choice is reported only until the next key, so it must be gone by the
  // time it is checked.
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::string allowed;     // path reported as chosen, relative to root
    std::string disallowed;  // path reported as not allowed
  } cases[] = {
      {"allowed file", {"end", "enter"}, "key.bin", ""},
      {"other file type", {"end", "up", "enter"}, "", "a.txt"},
      {"right on a file does nothing", {"end", "right"}, "", ""},
      {"l on a file does nothing", {"end", "l"}, "", ""},
      {"moving reports nothing", {"end", "enter", "up"}, "", ""},
  };
  for (const auto& c : cases) {
    FilePicker p = Picker(root_);
    // No key here opens a directory, so no update may return a listing command.
    for (const auto& k : c.keys) EXPECT_FALSE(p.Update(KeyMsg{k})) << c.name;
    EXPECT_EQ(p.SelectedFile().value_or(""), c.allowed.empty() ? "" : (root_ / c.allowed).string()) << c.name;
    EXPECT_EQ(p.DisallowedFile().value_or(""), c.disallowed.empty() ? "" : (root_ / c.disallowed).string()) << c.name;
    EXPECT_EQ(p.current_directory(), root_.string()) << c.name;
  }
}

TEST_F(FilePickerTest, DirectoriesOpenAndAreNeverSelected) {
  for (const std::string key : {"enter", "right", "l"}) {
    FilePicker p = Picker(root_);
    p.Update(KeyMsg{"down"});  // sub/
    // The directory changes as soon as the key is handled, before the listing has run. That is why
    // the path is checked first and the names only after delivery.
    const Cmd listing = p.Update(KeyMsg{key});
    EXPECT_FALSE(p.SelectedFile());
    EXPECT_FALSE(p.DisallowedFile());
    EXPECT_EQ(p.current_directory(), (root_ / "sub").string()) << key;
    Deliver(p, listing);
    EXPECT_EQ(Names(p), std::vector<std::string>{"inner.bin"}) << key;
    p.Update(KeyMsg{"enter"});
    EXPECT_EQ(p.SelectedFile().value_or(""), (root_ / "sub" / "inner.bin").string());
  }
}

TEST_F(FilePickerTest, SymlinkToDirectoryOpens) {
  FilePicker p = Picker(root_);
  Deliver(p, p.Update(KeyMsg{"enter"}));
  // The path keeps the name of the link and is not resolved to sub/.
  EXPECT_EQ(p.current_directory(), (root_ / "link").string());
  EXPECT_EQ(Names(p), std::vector<std::string>{"inner.bin"});
}

// After going up, the highlight sits on the directory just left, zdir/ in the third row, and not
// on the first row. The check follows the delivery because the rows exist only then.
TEST_F(FilePickerTest, ParentKeysReturnToTheDirectoryLeft) {
  for (const std::string key : {"left", "h", "backspace"}) {
    FilePicker p = Picker(root_ / "zdir");
    EXPECT_EQ(Names(p), std::vector<std::string>{});
    EXPECT_NE(StripAnsi(p.View()).find("No files found."), std::string::npos);
    Deliver(p, p.Update(KeyMsg{key}));
    EXPECT_EQ(p.current_directory(), root_.string()) << key;
    EXPECT_EQ(Highlighted(p), "zdir/") << key;
  }
}

// At "/" the key must not even ask for a new listing.
TEST_F(FilePickerTest, RootHasNoParent) {
  FilePicker p(FilePickerOptions{"/", {}, false, 5});
  EXPECT_FALSE(p.Update(KeyMsg{"left"}));
  EXPECT_EQ(p.current_directory(), "/");
}

// A listing is accepted only if both its picker id and its directory match. Opening sub/ empties
// the rows at once, so a wrongly accepted listing would show up as names where none are expected.
TEST_F(FilePickerTest, StaleListingsAreDropped) {
  FilePicker p = Picker(root_);
  p.Update(KeyMsg{"down"});
  const Cmd open = p.Update(KeyMsg{"enter"});  // into sub/
  // A listing of the old directory arriving late is not this directory's.
  p.Update(ReadDirectoryListing(p.id(), root_.string(), false));
  EXPECT_EQ(Names(p), std::vector<std::string>{});
  // Nor is one for another picker.
  p.Update(ReadDirectoryListing(p.id() + 1000, (root_ / "sub").string(), false));
  EXPECT_EQ(Names(p), std::vector<std::string>{});
  Deliver(p, open);
  EXPECT_EQ(Names(p), std::vector<std::string>{"inner.bin"});
}

TEST_F(FilePickerTest, RebuiltPickerKeepsIdentity) {
  FilePicker old = Picker(root_);
  // Passing the old id lets the new picker accept a listing that the old one requested. Its own
  // options still apply: with only .txt allowed, choosing key.bin is reported as not allowed.
  FilePicker fresh(FilePickerOptions{root_.string(), {".txt"}, false, 10}, old.id());
  fresh.Update(old.Init().Execute());
  fresh.Update(KeyMsg{"end"});
  fresh.Update(KeyMsg{"enter"});
  EXPECT_EQ(fresh.DisallowedFile().value_or(""), (root_ / "key.bin").string());

  // Without an id argument the picker gets a different one, so the old picker's listing is
  // ignored.
  FilePicker other(FilePickerOptions{root_.string(), {}, false, 10});
  EXPECT_NE(other.id(), old.id());
  other.Update(old.Init().Execute());
  EXPECT_EQ(Names(other), std::vector<std::string>{});
}

// The failure arrives with the listing message and is kept in the picker, whose directory stays
// the missing one. Enter has no row to act on and returns no command; a later listing that
// succeeds clears the error.
TEST_F(FilePickerTest, UnreadableDirectoryReportsError) {
  FilePicker p = Picker(root_ / "missing");
  EXPECT_FALSE(p.listing_error().ok());
  EXPECT_NE(p.listing_error().message().find("no such file or directory"), std::string::npos)
      << p.listing_error().message();
  EXPECT_FALSE(p.Update(KeyMsg{"enter"}));
  // Going back still works.
  Deliver(p, p.Update(KeyMsg{"backspace"}));
  EXPECT_TRUE(p.listing_error().ok());
  EXPECT_EQ(p.current_directory(), root_.string());
}

// There are seven rows, f0 to f5 and then inner.bin, with three visible. Four steps down reach
// index 4, so the window shows 2 to 4. A page is three rows: 4 + 3 is held at the last index, 6,
// and going back gives 6 - 3 = 3, f3.bin.
TEST_F(FilePickerTest, HighlightScrollsWithinHeight) {
  for (int i = 0; i < 6; ++i) std::ofstream(root_ / "sub" / ("f" + std::to_string(i) + ".bin")) << "x";
  FilePicker p = Picker(root_ / "sub", false, 3);
  EXPECT_EQ(Names(p), (std::vector<std::string>{"f0.bin", "f1.bin", "f2.bin"}));
  for (int i = 0; i < 4; ++i) p.Update(KeyMsg{"down"});
  EXPECT_EQ(Names(p), (std::vector<std::string>{"f2.bin", "f3.bin", "f4.bin"}));
  EXPECT_EQ(Highlighted(p), "f4.bin");
  p.Update(KeyMsg{"pgdown"});
  EXPECT_EQ(Highlighted(p), "inner.bin");
  p.Update(KeyMsg{"pgup"});
  EXPECT_EQ(Highlighted(p), "f3.bin");
  p.Update(KeyMsg{"g"});
  EXPECT_EQ(Names(p).front(), "f0.bin");
}

// Rows strips escape sequences, so a raw one in the name would vanish and the comparison would
// fail. The newline has to become ^J too, or the name would spill over into a second line.
TEST_F(FilePickerTest, ControlCharactersInNamesAreNotShown) {
  std::ofstream(root_ / "zdir" / "evil\x1b[2J\xc2\x9b\nname.bin") << "x";
  FilePicker p = Picker(root_ / "zdir");
  EXPECT_EQ(Names(p), std::vector<std::string>{"evil^[[2J\xef\xbf\xbd^Jname.bin"});
}

}  // namespace
}  // namespace varo::tui
