// The logs view of the management panel: the node's three containers'
// logs, one container or all three merged in time order, following new
// lines as they come, with scrolling and a text filter.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/models.h"
#include "docker/container_logs.h"
#include "docker/log_buffer.h"
#include "screens/kit/layout.h"
#include "screens/kit/screen.h"
#include "screens/kit/screen_id.h"
#include "tui/widgets/text_input.h"

namespace varo::screens {

class LogsView : public Screen {
 public:
  // What the readers gathered since the last batch, for the view that asked.
  struct logBatchMsg {
    ScreenId screen = 0;
    LogBatch batch;
  };

  // A view fed by `feed`; `follower` (may be null in tests) reads the logs
  // into it and is stopped when the view goes away.
  LogsView(Installation installation, std::shared_ptr<LogFeed> feed, std::unique_ptr<ContainerLogFollower> follower);
  ~LogsView() override;

  tui::Cmd Init() override { return waitForLogs(); }
  Step Update(const tui::Msg& msg) override;
  std::string View() const override;
  // The last lines, then the new ones as they come; Enter goes back.
  tui::PlainPage Plain() const override;

  // The next batch from the feed, as a logBatchMsg; nothing once it closed.
  tui::Cmd waitForLogs() const;

  ScreenId id = NewScreenId();
  Installation installation;      // handed back to the panel
  int selected = kAllContainers;  // a container (0 to 2) or kAllContainers
  bool following = true;          // the newest lines are shown as they come
  int top = 0;                    // while not following: first line shown
  std::string filter;             // applied filter, empty for none
  bool editingFilter = false;
  tui::TextInput filterInput;
  LogBuffer buffer;
  std::array<std::string, 3> errors;
  int width = 0;
  int height = 0;

 private:
  Step handleKey(const std::string& key);
  void choose(int choice);
  // Lines of the log area on the current window.
  int pageLines() const;
  const std::vector<const LogLine*>& shown() const;
  std::string renderLines(int lines) const;
  std::vector<ScreenBlock> blocks() const;

  std::shared_ptr<LogFeed> feed_;
  std::unique_ptr<ContainerLogFollower> follower_;
  // The lines shown for the current choice and filter, rebuilt when one of
  // them or the buffer changed.
  mutable std::vector<const LogLine*> shown_;
  mutable std::uint64_t shownVersion_ = ~std::uint64_t{0};
  mutable int shownChoice_ = -1;
  mutable std::string shownFilter_;
  // The plain page: the first line it shows (arrival order) for the choice
  // and filter it was made for.
  mutable std::uint64_t plainFrom_ = 0;
  mutable int plainChoice_ = -1;
  mutable std::string plainFilter_;
};

struct LogsViewStart {
  std::unique_ptr<LogsView> view;
  tui::Cmd cmd;  // the wait for the first lines
};

// The logs view for the installation, its readers started on the engine
// socket the panel reads, else through the docker CLI.
LogsViewStart NewLogsView(const Installation& installation);

}  // namespace varo::screens
