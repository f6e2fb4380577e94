// The information page: a header block with the notes and their links, and
// a scrollable description of the platform, both from the compiled-in
// information content.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "content/varo_info.h"
#include "screens/kit/layout.h"
#include "screens/kit/screen.h"
#include "tui/widgets/viewport.h"

namespace varo {
struct NodeEnv;
}

namespace varo::screens {

class WhatIsVARO : public Screen {
 public:
  // Builds the page for the given content (see NewWhatIsVARO).
  explicit WhatIsVARO(std::shared_ptr<const VaroInfo> info);

  int width = 0;  // 0 until the first window-size event
  int height = 0;
  std::shared_ptr<const VaroInfo> info;
  tui::Viewport viewport;        // the description
  tui::Viewport headerViewPort;  // the header block

  tui::Cmd Init() override { return {}; }
  Step Update(const tui::Msg& msg) override;
  std::string View() const override;
  // The header and the description as lines; the one choice goes back.
  tui::PlainPage Plain() const override;

  // The description: title, text and the named sections.
  std::string buildContent() const;
  // The header block: each header section's name and wrapped text.
  std::string buildVaroHeaerContent() const;

 private:
  // What the line under the description holds.
  enum class ScrollSlot { kNone, kScrollLine, kBlank };
  struct DescriptionLayout {
    ScrollSlot slot;
    int lines;  // the description's height
  };
  // The page as blocks for the window (layout.h).
  std::vector<ScreenBlock> blocks(ScrollSlot slot) const;
  DescriptionLayout descriptionLayout() const;
};

// The page with the compiled-in content. It shows no state of the node, so
// it keeps nothing of the environment it is opened with.
std::unique_ptr<WhatIsVARO> NewWhatIsVARO(std::shared_ptr<NodeEnv> env);

}  // namespace varo::screens
