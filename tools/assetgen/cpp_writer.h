// Writes the information record as C++ source: a function that builds the
// record from string literals, so the program carries the document without
// a YAML parser and without parsing anything when it starts.
#pragma once

#include <string>
#include <string_view>

#include "content/varo_info.h"

namespace varo {

// `text` as a C++ expression of type std::string holding exactly its bytes
// (any byte value, NUL included).
std::string CppStringExpr(std::string_view text);

// A whole source file that defines varo::content::CompiledVaroInfo()
// (declared in content/compiled_info.h) returning `info`. `origin` names the
// documents in the file's heading.
std::string CompiledVaroInfoSource(const VaroInfo& info, std::string_view origin);

}  // namespace varo
