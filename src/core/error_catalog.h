// The catalogue of coded, operator-facing failure messages. Every failure
// that reaches the operator reads "[CODE] message" with an optional
// ": detail", and one text may nest several codes, outermost first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varo {

inline constexpr std::string_view kErrUnknown = "E9001";

// Message for a code; the "Unknown error occurred" message for codes the
// catalogue lacks.
std::string_view ErrorMessage(std::string_view code);
bool IsCatalogued(std::string_view code);
std::size_t CatalogSize();

// "[code] message" plus ": detail" when the detail is non-empty. Further
// details that callers may have are theirs to drop: only one is taken.
std::string FormatError(std::string_view code, std::string_view detail = {});

// An Error whose text is FormatError(code, detail).
Error CodedError(std::string_view code, std::string_view detail = {});

}  // namespace varo
