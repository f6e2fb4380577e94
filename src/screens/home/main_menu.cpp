#include "screens/home/main_menu.h"

#include <fmt/format.h>

#include "core/build_info.h"
#include "device/device_id.h"
#include "device/device_model.h"
#include "node/metadata.h"
#include "node/node_env.h"
#include "node/status.h"
#include "screens/kit/layout.h"
#include "screens/kit/styles.h"
#include "tui/safe_text.h"

namespace varo::screens {
namespace {

constexpr int kInfoItem = 0;
constexpr int kSetupItem = 1;
constexpr int kExitItem = 2;

struct Item {
  const char* name;
  const char* description;
};

Item MenuItem(int index, bool installed) {
  switch (index) {
    case kInfoItem: return {"What is VARO?", "Learn about VARO platform and features"};
    case kSetupItem:
      return installed ? Item{"Manage VARO Node", "Configure, monitor, and control services"}
                       : Item{"Setup VARO Node", "Begin setup wizard"};
    default: return {"Exit", "Close VARO Node Activator"};
  }
}

}  // namespace

Installation detectInstallation(const NodeEnv& env) {
  Installation inst;
  // The file check first: only an installed node has a version and a record.
  if (!IsNodeInstalled(env.layout)) return inst;
  inst.Installed = true;
  inst.Version = NodeVersion(env.layout);
  if (auto meta = LoadInstallationMetadata(env.layout); meta.ok()) {
    inst.authMethod = meta->authMethod;
    inst.MasterKeyFile = meta->MasterKeyFile;
    inst.AuthInfoFile = meta->AuthInfoFile;
  }
  return inst;
}

std::unique_ptr<MainMenu> NewMainMenu(std::shared_ptr<NodeEnv> env) {
  auto m = std::make_unique<MainMenu>();
  m->installation = detectInstallation(*env);
  for (int i = 0; i < 3; ++i) m->choices.emplace_back(MenuItem(i, m->installation.Installed).name);
  m->deviceID = GetDeviceUID(env->sources);
  m->hwModel = ReadDeviceModel(env->sources);
  return m;
}

Step MainMenu::Update(const tui::Msg& msg) {
  if (auto size = msg.As<tui::WindowSizeMsg>()) {
    width = size->width;
    height = size->height;
    return {};
  }
  auto key = msg.As<tui::KeyMsg>();
  if (!key) return {};
  const std::string& k = key->key;
  const int last = static_cast<int>(choices.size()) - 1;
  if (k == "ctrl+c") return tui::Quit();
  if (k == "j" || k == "down") {
    if (cursor < last) ++cursor;
  } else if (k == "k" || k == "up") {
    if (cursor > 0) --cursor;
  } else if (k == "q") {
    if (cursor == kExitItem) return tui::Quit();
  } else if (k == "enter") {
    selected = choices[static_cast<size_t>(cursor)];
    switch (cursor) {
      case kInfoItem: return Go(ToInformation{}, tui::ClearScreen());
      case kExitItem: return tui::Quit();
      default:
        if (installation.Installed) return Go(ToPanel{installation}, tui::ClearScreen());
        return Go(ToWizard{}, tui::ClearScreen());
    }
  }
  return {};
}

std::string MainMenu::View() const {
  constexpr std::string_view kTitle = "  VARO Node Activator  ";
  const std::string intro = RenderSubtitle("VARO Node Activator") + "\n\n" +
                            "Set up and manage your VARO Node -- accelerate Edge AI \n"
                            "development and edge-cloud orchestration with ease.\n";
  const std::string box = width < 1 ? BoxStyle.Render(intro) : RenderBoxWithWidth(intro, width);
  std::string separator = RenderSeparator(width);
  separator.pop_back();

  // On a short window double blank lines go first, then the welcome box, the
  // welcome title, single blank lines and the rule; the menu, its help line
  // and the footer stay.
  std::vector<ScreenBlock> blocks = {
      Essential(width < 1 ? RenderHeader(kTitle) : RenderHeaderWithWidth(kTitle, width)),
      Blank(),
      Decorative(RenderTitle("Welcome to VARO (Tessaline)\nAccelerating your Edge AI Development\n")),
      Decorative(TrimBlankLines(box)),
      Blank(),
      Decorative(separator, kLastDecorationRank),
      Blank(),
      Essential(RenderSubtitle("Main Menu")),
      Blank(),
  };
  if (!notice.empty()) {
    blocks.push_back(Essential(WarningStyle.Render(tui::SafeText(notice))));
    blocks.push_back(Blank());
  }
  for (int i = 0; i < static_cast<int>(choices.size()); ++i) {
    const bool highlighted = i == cursor;
    const std::string line = std::string(highlighted ? tui::kFocusMark : "") + (highlighted ? ">" : " ") + " " +
                             choices[static_cast<size_t>(i)];
    blocks.push_back(
        Essential((highlighted ? SelectedMenuItemStyle : MenuItemStyle).Render(line) + "\n" +
                  SubtitleStyle.Render(std::string("      ") + MenuItem(i, installation.Installed).description)));
    blocks.push_back(Blank());
  }
  blocks.push_back(Essential(RenderHelp("↑/↓: Navigate Menu • Enter: Select Option • Ctrl+C: Quit", width)));
  blocks.push_back(Blank());
  // The identifier and model come from the machine: drawn harmless. A narrow
  // window puts the parts on lines of their own.
  const std::vector<std::string> footer = {fmt::format("{} {}", "VARO Node Activator", GetVersionInfo()),
                                           "Device: " + tui::SafeLine(deviceID), "Model: " + tui::SafeLine(hwModel)};
  blocks.push_back(Essential(FooterStyle.Render(JoinWithin(footer, "  |  ", width))));
  return limitLines(FitScreen(blocks, width, height), 80);
}

tui::PlainPage MainMenu::Plain() const {
  tui::PlainPage page;
  page.title = "VARO Node Activator: Main Menu";
  if (!notice.empty()) page.body.push_back(notice);
  page.body.push_back(
      fmt::format("{} {}. Device: {}. Model: {}.", "VARO Node Activator", GetVersionInfo(), deviceID, hwModel));
  for (int i = 0; i < static_cast<int>(choices.size()); ++i) {
    const Item item = MenuItem(i, installation.Installed);
    page.choices.push_back({fmt::format("{}: {}", item.name, item.description), tui::MoveKeys(cursor, i)});
  }
  return page;
}

}  // namespace varo::screens
