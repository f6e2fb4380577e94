/*
 * Draws the file picker, or a fixed message when its listing carries an error or its drawing
 * throws a std::exception; other exception types still reach the caller.
 */
#include "screens/file_picker_view.h"

#include <exception>

#include "screens/styles.h"

namespace varo::screens {
namespace {

std::string FallbackView() {
  return ErrorTextStyle.Render("Cannot render this directory (a file may have been deleted or is unreadable).") +
         "\n" + SubtitleStyle.Render("Press Backspace or h to go back.");
}

}  // namespace

std::string safeFilePickerView(const tui::FilePicker& picker) {
  if (!picker.listing_error().ok()) return FallbackView();
  try {
    return picker.View();
  } catch (const std::exception&) {
    return FallbackView();
  }
}

}  // namespace varo::screens
