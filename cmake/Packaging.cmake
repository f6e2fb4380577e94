# The Debian package: `cpack -G DEB` in the build directory makes
# varo-node-activator_<version>_amd64.deb. The program goes where the node's
# desktop launcher runs it, with a link on the search path, its manual page,
# the Debian documentation files, the boot-time recovery unit and the metrics
# timer. The package depends only on what the
# program needs to start (the C library); what its features load or run
# (libcurl, libcrypto, Docker, Compose) is recommended.
set(VARO_ACTIVATOR_BIN_DIR opt/Morvel/nodekeeper/varo-node-activator/bin)
set(VARO_PKG_DIR ${CMAKE_BINARY_DIR}/package)

# Debian version from the release string: "v1.2.0_20261016.2" -> "1.2.0+20261016.2".
string(REGEX REPLACE "^v" "" VARO_DEB_VERSION "${VARO_VERSION}")
string(REPLACE "_" "+" VARO_DEB_VERSION "${VARO_DEB_VERSION}")
if(NOT VARO_DEB_VERSION MATCHES "^[0-9][A-Za-z0-9.+~]*$")
  set(VARO_DEB_VERSION ${PROJECT_VERSION})
endif()
# The changelog is dated with the build time (reproducible), else the project's.
if(VARO_BUILD_TIME MATCHES "^([0-9]+)-([0-9]+)-([0-9]+)T([0-9:]+)")
  set(_t "${CMAKE_MATCH_1}-${CMAKE_MATCH_2}-${CMAKE_MATCH_3} ${CMAKE_MATCH_4}")
else()
  set(_t "2026-10-16 00:00:00")
endif()
execute_process(COMMAND date -u -R -d "${_t}" OUTPUT_VARIABLE VARO_DEB_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)

configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${VARO_PKG_DIR}/changelog @ONLY)
file(CREATE_LINK /${VARO_ACTIVATOR_BIN_DIR}/varo-node-activator ${VARO_PKG_DIR}/varo-node-activator SYMBOLIC)

find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(
  OUTPUT ${VARO_PKG_DIR}/varo-node-activator.8.gz ${VARO_PKG_DIR}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/docs/varo-node-activator.8 > ${VARO_PKG_DIR}/varo-node-activator.8.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${VARO_PKG_DIR}/changelog > ${VARO_PKG_DIR}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/varo-node-activator.8 ${VARO_PKG_DIR}/changelog
  COMMENT "Compressing the manual page and the changelog")
add_custom_target(varo_package_docs ALL DEPENDS ${VARO_PKG_DIR}/varo-node-activator.8.gz ${VARO_PKG_DIR}/changelog.gz)

set(_doc usr/share/doc/varo-node-activator)
install(TARGETS varo-node-activator RUNTIME DESTINATION ${VARO_ACTIVATOR_BIN_DIR})
install(FILES ${VARO_PKG_DIR}/varo-node-activator DESTINATION usr/sbin)
install(FILES ${VARO_PKG_DIR}/varo-node-activator.8.gz DESTINATION usr/share/man/man8)
install(FILES ${VARO_PKG_DIR}/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${_doc})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides DESTINATION usr/share/lintian/overrides
        RENAME varo-node-activator)
# The boot-time recovery of a cut-off credential update and the metrics
# timer (with its service), enabled by the maintainer scripts.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/varo-node-recover.service
        ${CMAKE_SOURCE_DIR}/packaging/varo-node-metrics.service ${CMAKE_SOURCE_DIR}/packaging/varo-node-metrics.timer
        DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varo-node-activator)
set(CPACK_PACKAGE_VERSION ${VARO_DEB_VERSION})
set(CPACK_PACKAGE_VENDOR Morvel)
set(CPACK_PACKAGE_CONTACT "VARO Node Team <support@varo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "installs and manages the VARO Node on an edge device")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${VARO_DEB_VERSION})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VARO_PUBLIC_SITE_URL})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libcurl4, libssl3, docker.io | docker-engine, docker-compose | docker-compose-plugin")
# CPack puts the summary above this text.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The VARO Node Activator installs the VARO Node (a Docker Compose stack of
three containers), gives it its device credential, shows its state,
restarts it, replaces its credentials and removes it, through a
full-screen terminal UI or an automated install driven by a JSON file.
It also offers a machine-readable status, an offline self-check and a
support bundle for operators.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm
    ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
