# The Debian package, built by CPack from the install rules:
#   cmake --workflow --preset package   (or: cmake --build build/release --target package)
# Its dependencies come from dpkg-shlibdeps, its shlibs and ldconfig trigger
# from CPack, so nothing here names a library version by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nuvstream)
set(CPACK_PACKAGE_VENDOR "nuvstream maintainers")
set(CPACK_PACKAGE_CONTACT "nuvstream maintainers <maintainers@users.noreply.c-seed-2b88829b.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live camera and microphone RTSP/RTP stream server")
set(CPACK_PACKAGE_DESCRIPTION "nuvstream publishes the machine's camera and microphone to one remote
device on the local network: RTSP on TCP port 8086, H.264 video and AAC
audio as RTP over UDP. The package holds the shared library with its C and
C++ headers, pkg-config and CMake files, a Python ctypes binding, and the
nuv-stream-server host with its manual page and systemd units.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The Python binding and its example are optional extras.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3, ffmpeg")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
configure_file(packaging/debian/conffiles ${PROJECT_BINARY_DIR}/debian/conffiles COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/debian/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm
  ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)

# Debian's documentation folder: copyright and the compressed changelog.
configure_file(packaging/debian/changelog ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
install(FILES packaging/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A package from a build for another prefix would put the library outside
# /usr/lib/<multiarch>; cpack refuses it rather than write a wrong package.
set(CPACK_NUV_CONFIGURED_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/NuvCPackCheck.cmake)
include(CPack)
