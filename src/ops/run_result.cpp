/*
 * Builds the result of a failed operation and writes results as JSON, reading the error code back
 * out of the coded message.
 */
#include "ops/run_result.h"

#include "core/error_catalog.h"

namespace varo {

RunResult RunResult::Failed(std::string coded) {
  RunResult r;
  r.error = std::move(coded);
  r.exitStatus = kRunFailed;
  return r;
}

std::string ErrorCodeOf(std::string_view codedText) {
  // "[E1234] text" has its closing bracket at index 6 and gives "E1234". Text that is shorter or
  // shaped otherwise, or a code that is not in the catalogue, gives kErrUnknown.
  if (codedText.size() >= 7 && codedText[0] == '[' && codedText[1] == 'E' && codedText[6] == ']') {
    std::string code(codedText.substr(1, 5));
    if (IsCatalogued(code)) return code;
  }
  return std::string(kErrUnknown);
}

std::string RunResultJson(const RunResult& result, const OrderedJson& status) {
  OrderedJson j = OrderedJson::object();
  j["changed"] = result.changed;
  OrderedJson actions = OrderedJson::array();
  for (const Action& a : result.actions) actions.push_back(OrderedJson{{"id", a.id}, {"text", a.text}});
  j["actions"] = std::move(actions);
  if (result.error.empty()) {
    j["error"] = nullptr;
  } else {
    j["error"] = OrderedJson{{"code", ErrorCodeOf(result.error)}, {"message", result.error}};
  }
  j["status"] = status;
  return DumpJsonControlsEscaped(j, 2) + "\n";
}

}  // namespace varo
