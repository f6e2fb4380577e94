# Deployment values fixed when the program is built. The defaults are
# development values; release builds pass their own with -D.

set(VARO_VERSION "v1.2.0_20261016.2" CACHE STRING "Release string shown by -version")
set(VARO_BUILD_TIME "2026-10-16T05:02:45Z" CACHE STRING "Build moment, RFC 3339 (empty allowed)")
set(VARO_GIT_COMMIT "3ec8d4487" CACHE STRING "Short source revision (empty allowed)")
set(VARO_PIPELINE_BUILD_NUMBER "33757" CACHE STRING "Build pipeline run number (empty allowed)")

set(VARO_DEFAULT_SERVICE_DOMAIN "varo-core.example" CACHE STRING "Default VARO Core service domain")
set(VARO_DOCS_URL "https://docs.varo.example/varo/docs/Introduction" CACHE STRING "Documentation URL")
set(VARO_PUBLIC_SITE_URL "https://www.varo.example" CACHE STRING "Public web site URL")
set(VARO_REGISTRY_HOST "registry.varo.example" CACHE STRING "Container registry host of the node images")
set(VARO_MESSAGING_PASSWORD "5f0c2a8e9b7d4c31a6e2f08d1b3c5a7e9f2d4b6c8a0e1f3d5b7c9a1e3f5d7b9c"
    CACHE STRING "Messaging password of the node (64 lower-case hex characters)")
set(VARO_DEVICE_SS "devkey.passphrasex" CACHE STRING "Default pass phrase of master key files (18 characters)")
set(VARO_DEVICE_SN "devsnx" CACHE STRING "Default middle part of the device-bound key (6 letters)")
set(VARO_PUBLIC_MASTER_KEY_FILE "" CACHE FILEPATH
    "Real public master key file to embed (empty: generate a development key at build time)")
set(VARO_PAYLOAD_MASTER_KEY_FILES "" CACHE STRING
    "Two real master key files for the payload, separated by ';' (empty: generate development keys)")
# The Ed25519 public keys whose signatures an install kit may carry: raw
# 32-byte keys as 64 lower-case hex characters, separated by ';'. Empty: the
# build trusts no key and takes unsigned kits. The default is the development
# key whose private half is tests/kit/keys/development_kit_signing_key.pem.
set(VARO_KIT_TRUSTED_KEYS "501e39096f8850ae69f412d1d78626f3837c9a9597450539a5bfff7884fa4e60" CACHE STRING
    "Trusted install kit public keys (64 hex characters each, ';'-separated; empty: none)")

# Stops the configuring unless `value` is 64 lower-case hex characters.
function(varo_require_hex64 what value)
  if(NOT value MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "${what} must be lower-case hex")
  endif()
  string(LENGTH "${value}" len)
  if(NOT len EQUAL 64)
    message(FATAL_ERROR "${what} must have 64 characters")
  endif()
endfunction()

varo_require_hex64(VARO_MESSAGING_PASSWORD "${VARO_MESSAGING_PASSWORD}")
foreach(_key IN LISTS VARO_KIT_TRUSTED_KEYS)
  varo_require_hex64("VARO_KIT_TRUSTED_KEYS entry '${_key}'" "${_key}")
endforeach()

set(VARO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in ${VARO_GENERATED_DIR}/varo/build_config.h @ONLY)
