# Third-party libraries, all from Debian 12 packages (scripts/install-deps.sh).
#
# The shipped program links everything but glibc statically (VARO_STATIC): a
# single self-contained file that starts fast and small. libcurl and OpenSSL's
# libcrypto are never linked into it: the cloud client and the credential
# code open them on first use, so only their headers are needed. (OpenSSL is
# linked, shared, only by the test server.)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(Threads REQUIRED)

find_package(OpenSSL REQUIRED)

find_path(CURL_INCLUDE_DIR curl/curl.h REQUIRED)
find_path(UTF8PROC_INCLUDE_DIR utf8proc.h REQUIRED)
find_path(YAMLCPP_INCLUDE_DIR yaml-cpp/yaml.h REQUIRED)

if(VARO_STATIC)
  find_library(UTF8PROC_LIBRARY NAMES libutf8proc.a REQUIRED)
  find_library(YAMLCPP_LIBRARY NAMES libyaml-cpp.a REQUIRED)
else()
  find_library(UTF8PROC_LIBRARY NAMES utf8proc REQUIRED)
  find_library(YAMLCPP_LIBRARY NAMES yaml-cpp REQUIRED)
endif()

add_library(varo_thirdparty INTERFACE)
target_include_directories(varo_thirdparty SYSTEM INTERFACE
  ${CURL_INCLUDE_DIR} ${OPENSSL_INCLUDE_DIR} ${UTF8PROC_INCLUDE_DIR})
# fmt formats without std::locale (nothing here asks for locale-aware
# output), so the program links none of the C++ locale machinery.
target_compile_definitions(varo_thirdparty INTERFACE FMT_HEADER_ONLY=1 FMT_STATIC_THOUSANDS_SEPARATOR=',' UTF8PROC_STATIC=1)
target_link_libraries(varo_thirdparty INTERFACE
  nlohmann_json::nlohmann_json
  ${UTF8PROC_LIBRARY}
  Threads::Threads ${CMAKE_DL_LIBS})
# fmt is used header-only so nothing of it needs linking.
get_target_property(FMT_INCLUDES fmt::fmt-header-only INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(varo_thirdparty SYSTEM INTERFACE ${FMT_INCLUDES})

# yaml-cpp is for the build and the tests only: the build compiles the YAML
# documents into C++ (tools/assetgen), so the program carries no YAML parser
# (and none of the iostream start-up work that comes with it).
add_library(varo_yaml INTERFACE)
target_include_directories(varo_yaml SYSTEM INTERFACE ${YAMLCPP_INCLUDE_DIR})
target_link_libraries(varo_yaml INTERFACE ${YAMLCPP_LIBRARY})
