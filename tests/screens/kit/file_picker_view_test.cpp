// The credential-file picker's view and its fallback.
#include "screens/kit/file_picker_view.h"

#include <gtest/gtest.h>

#include "tui/text_width.h"

namespace varo::screens {
namespace {

TEST(SafeFilePickerViewTest, FallsBackWhenTheDirectoryCannotBeRead) {
  tui::FilePicker picker(tui::FilePickerOptions{"/nonexistent-picker-dir", {".bin"}, false, 10});
  // Runs the picker's first command by hand and feeds its message back, as the event loop would.
  // The failed read of the directory reaches the picker only through this step.
  picker.Update(picker.Init().Execute());
  EXPECT_EQ(tui::StripAnsi(safeFilePickerView(picker)),
            "Cannot render this directory (a file may have been deleted or is unreadable).\n"
            "Press Backspace or h to go back.\n");
}

TEST(SafeFilePickerViewTest, ShowsThePickerOtherwise) {
  tui::FilePicker picker(tui::FilePickerOptions{"/", {".bin"}, false, 10});
  picker.Update(picker.Init().Execute());
  // Compares with the picker's own output, styles included: when the directory can be read,
  // nothing is added or changed.
  EXPECT_EQ(safeFilePickerView(picker), picker.View());
}

}  // namespace
}  // namespace varo::screens
