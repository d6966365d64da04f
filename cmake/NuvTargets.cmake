# Helpers that keep the build table-driven: each component is a static
# library made of the files its globs match, so adding a class is adding a
# file. A component without sources yet is an interface library.

set(NUV_WARNINGS -Wall -Wextra)

# Tests that serve on port 8086 each run in a network namespace of their own
# where the system allows it (as root), so they run side by side; elsewhere
# they take turns through the rtsp8086 resource lock. NUV_PORT_LAUNCHER goes
# before such a test's command, NUV_PORT_LOCK among its properties.
option(NUV_TEST_NETNS "Run each port-8086 test in a network namespace of its own when possible" ON)
set(NUV_PORT_LAUNCHER "")
set(NUV_PORT_LOCK RESOURCE_LOCK rtsp8086)
if(NUV_TEST_NETNS)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/netns-exec.sh true RESULT_VARIABLE netns_result
    OUTPUT_QUIET ERROR_QUIET)
  if(netns_result EQUAL 0)
    set(NUV_PORT_LAUNCHER ${PROJECT_SOURCE_DIR}/scripts/netns-exec.sh)
    set(NUV_PORT_LOCK "")
  endif()
endif()

# nuv_include_root(<target> <folder> <dir>): <target> exports the folder of
# links <dir>, where <folder> (a path like "Platform" or "StreamServer/rtp")
# names its own sources. So "Platform/..." resolves for whoever links the
# target, and no target sees a folder of this tree that it does not link:
# the repository root itself is no include path of the library's targets.
function(nuv_include_root target folder source_dir)
  string(REPLACE "/" "-" key "${folder}")
  set(root ${CMAKE_BINARY_DIR}/include-roots/${key})
  set(link ${root}/${folder})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${link})
    file(CREATE_LINK ${source_dir} ${link} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# nuv_component(<name> SOURCES <globs...> [EXCLUDE <regex>] [LIBS <libs...>])
function(nuv_component name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "SOURCES;LIBS" ${ARGN})
  set(files)
  foreach(pattern IN LISTS ARG_SOURCES)
    file(GLOB matched CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${pattern}")
    list(APPEND files ${matched})
  endforeach()
  if(ARG_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  # The folder the first pattern names (Platform/Media/*.cpp: Platform).
  list(GET ARG_SOURCES 0 first)
  string(REGEX REPLACE "/.*" "" top "${first}")
  if(files)
    add_library(${name} STATIC ${files})
    target_compile_options(${name} PRIVATE ${NUV_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
  nuv_include_root(${name} ${top} ${PROJECT_SOURCE_DIR}/${top})
endfunction()

# nuv_test(<name> SOURCES <globs...> LIBS <libs...> [LABELS <labels...>] [ENV <VAR=value...>] [LOCK])
# LOCK: the tests use TCP port 8086: each runs in its own network namespace,
# or holds the rtsp8086 resource lock.
function(nuv_test name)
  cmake_parse_arguments(ARG "LOCK" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  set(files)
  foreach(pattern IN LISTS ARG_SOURCES)
    file(GLOB matched CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${pattern}")
    list(APPEND files ${matched})
  endforeach()
  if(NOT files)
    return()
  endif()
  add_executable(${name} ${files})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${NUV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # gtest_discover_tests splits list values, so each program carries one label.
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "nuv_test(${name}): LABELS takes one label")
  endif()
  # concurrency_tests builds every program the tsan run takes: labels
  # "concurrency" and "e2e".
  if(ARG_LABELS STREQUAL "concurrency" OR ARG_LABELS STREQUAL "e2e")
    if(NOT TARGET concurrency_tests)
      add_custom_target(concurrency_tests)
    endif()
    add_dependencies(concurrency_tests ${name})
  endif()
  set(props)
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_LOCK)
    # gtest_discover_tests puts a target's emulator before every command it adds.
    if(NUV_PORT_LAUNCHER)
      set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${NUV_PORT_LAUNCHER})
    endif()
    list(APPEND props ${NUV_PORT_LOCK})
  endif()
  if(ARG_ENV)
    list(LENGTH ARG_ENV env_count)
    if(env_count GREATER 1)
      message(FATAL_ERROR "nuv_test(${name}): ENV takes one VAR=value")
    endif()
    list(APPEND props ENVIRONMENT "${ARG_ENV}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# nuv_layer(<target> <folder> [PUBLIC <libs...>] [PRIVATE <libs...>]): the
# target of a layer folder StreamServer/<folder>, made of the sources its own
# CMakeLists.txt lists. PUBLIC: the layers its headers include; PRIVATE: what
# only its sources use. Its headers are "StreamServer/<folder>/..." to those
# that link it, and to no one else.
function(nuv_layer target folder)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  target_compile_options(${target} PRIVATE ${NUV_WARNINGS})
  if(ARG_PUBLIC)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC})
  endif()
  if(ARG_PRIVATE)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE})
  endif()
  nuv_include_root(${target} StreamServer/${folder} ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()
