# Read by cpack before it builds the package (CPACK_PROJECT_CONFIG_FILE).
if(NOT CPACK_NUV_CONFIGURED_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "nuvstream: this build is configured for ${CPACK_NUV_CONFIGURED_PREFIX}; the Debian package "
    "needs CMAKE_INSTALL_PREFIX=/usr. Build it with: cmake --workflow --preset package")
endif()
