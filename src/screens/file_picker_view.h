// Drawing the credential-file picker without ever failing the screen.
#pragma once

#include <string>

#include "tui/widgets/file_picker.h"

namespace varo::screens {

// The picker's view; when its directory cannot be read or drawing it fails,
// a short explanation and the way back instead.
std::string safeFilePickerView(const tui::FilePicker& picker);

}  // namespace varo::screens
