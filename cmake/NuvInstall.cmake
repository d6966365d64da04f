# Installation: the shared library, its public headers, pkg-config and CMake
# package files, the host with its manual page, the systemd units and the
# Python binding. Libraries go to GNUInstallDirs' libdir: <prefix>/lib, or
# /usr/lib/<multiarch> when the prefix is /usr.
include(CMakePackageConfigHelpers)
set(NUV_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(NUV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/nuvstream)
set(NUV_INSTALL_CMAKEDIR ${NUV_INSTALL_LIBDIR}/cmake/nuvstream)

set(NUV_PUBLIC_HEADERS Facade/nuv_stream_server.h)
if(EXISTS ${PROJECT_SOURCE_DIR}/Facade/StreamServer.h)
  list(APPEND NUV_PUBLIC_HEADERS Facade/StreamServer.h)
endif()

install(TARGETS nuvstream EXPORT nuvstreamTargets
  LIBRARY DESTINATION ${NUV_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${NUV_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${NUV_PUBLIC_HEADERS} DESTINATION ${NUV_INSTALL_INCLUDEDIR})
install(EXPORT nuvstreamTargets NAMESPACE nuvstream:: DESTINATION ${NUV_INSTALL_CMAKEDIR})

configure_package_config_file(cmake/nuvstreamConfig.cmake.in ${PROJECT_BINARY_DIR}/nuvstreamConfig.cmake
  INSTALL_DESTINATION ${NUV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nuvstreamConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/nuvstreamConfig.cmake ${PROJECT_BINARY_DIR}/nuvstreamConfigVersion.cmake
  DESTINATION ${NUV_INSTALL_CMAKEDIR})

# The pkg-config file names the prefix it is installed to (/usr in the
# package), so it is written at install time, when `--prefix` is known.
set(NUV_PC_PREFIX "@NUV_PC_PREFIX@")
configure_file(cmake/nuvstream.pc.in ${PROJECT_BINARY_DIR}/nuvstream.pc.in @ONLY)
install(CODE "set(NUV_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/nuvstream.pc.in\" \"${PROJECT_BINARY_DIR}/nuvstream.pc\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/nuvstream.pc DESTINATION ${NUV_INSTALL_LIBDIR}/pkgconfig)

if(TARGET nuv-stream-server)
  # The installed host finds the library next to it, unless that is a folder
  # the loader searches anyway (the package's /usr/lib/<multiarch>).
  if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    file(RELATIVE_PATH NUV_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(nuv-stream-server PROPERTIES INSTALL_RPATH "$ORIGIN/${NUV_BIN_TO_LIB}")
  endif()
  install(TARGETS nuv-stream-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${NUV_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # systemd's own folders below the prefix: lib/systemd/{system,user}.
  install(FILES packaging/systemd/system/nuv-stream-server.service DESTINATION lib/systemd/system)
  install(FILES packaging/systemd/user/nuv-stream-server.service DESTINATION lib/systemd/user)
  # /etc for the prefix /usr (the package), <prefix>/etc for any other, decided
  # when `--prefix` is known. file(INSTALL) adds DESTDIR like install() does.
  install(CODE "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(nuv_etc /etc)
  else()
    set(nuv_etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
  endif()
  file(INSTALL \"${PROJECT_SOURCE_DIR}/packaging/default/nuv-stream-server\" DESTINATION \"\${nuv_etc}/default\")")
endif()

# ctypes needs no build; the module goes where Debian's python3 looks.
install(FILES python/nuvstream.py DESTINATION lib/python3/dist-packages)
# Its metadata (name, version, licence) as Python's tools read it, one file as Debian's modules have.
configure_file(cmake/nuvstream.egg-info.in ${PROJECT_BINARY_DIR}/nuvstream-${PROJECT_VERSION}.egg-info @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/nuvstream-${PROJECT_VERSION}.egg-info DESTINATION lib/python3/dist-packages)
install(FILES python/status_example.py DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
