// Where a screen asks to go next. A screen never builds another screen: it
// names the page it leads to with one of these plain values, and the program
// shell, which owns the current page, opens it. The node screens carry the
// installation they act on, so the page opened next shows the same one
// (with what the operation changed, such as a new authentication method).
#pragma once

#include <variant>

#include "core/models.h"

namespace varo::screens {

struct ToMainMenu {};
struct ToInformation {};
struct ToWizard {};
struct ToPanel {
  Installation installation;
};
struct ToCredentials {
  Installation installation;
};
struct ToRemoval {
  Installation installation;
};
struct ToLogs {
  Installation installation;
};

using Request = std::variant<ToMainMenu, ToInformation, ToWizard, ToPanel, ToCredentials, ToRemoval, ToLogs>;

}  // namespace varo::screens
