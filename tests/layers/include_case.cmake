# Preprocesses PROBE with the include path in FLAGS and checks that HEADER
# is found (EXPECT=FOUND) or fails as missing (EXPECT=MISSING) -- missing,
# not failing for any other reason.
execute_process(COMMAND ${COMPILER} -std=c++20 -E @${FLAGS} ${PROBE} -o /dev/null
  RESULT_VARIABLE rc ERROR_VARIABLE err)
string(REGEX REPLACE "([.+])" "\\\\\\1" header_re "${HEADER}")
set(missing_re "${header_re}: No such file or directory|'${header_re}' file not found")
if(EXPECT STREQUAL "FOUND")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${HEADER} should be visible here but does not preprocess:\n${err}")
  endif()
elseif(EXPECT STREQUAL "MISSING")
  if(rc EQUAL 0)
    message(FATAL_ERROR "${HEADER} should be out of this layer's reach but was found")
  endif()
  if(NOT err MATCHES "${missing_re}")
    message(FATAL_ERROR "${HEADER} failed for another reason than being missing:\n${err}")
  endif()
else()
  message(FATAL_ERROR "EXPECT must be FOUND or MISSING, not '${EXPECT}'")
endif()
message(STATUS "${HEADER}: ${EXPECT} as expected")
