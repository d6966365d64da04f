# Short forms of the endurance, fault and comparison scripts in bench/ as CTest tests
# (label "endurance", about a minute each); the full runs are documented in
# bench/README.md. Included from tests/CMakeLists.txt.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT Python3_Interpreter_FOUND)
  return()
endif()
# The scripts' own parsing (RTP payloads, log lines); no server needed.
add_test(NAME bench.scripts COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/bench/test_nuvbench.py)
set_tests_properties(bench.scripts PROPERTIES LABELS bench)
if(NOT TARGET nuv-stream-server)
  return()
endif()
# The side-by-side benchmark end to end at a small size for a few seconds:
# checks that the script, the shim and both servers work, not the figures.
# Only where the benchmarks (the shim, the peer) are built.
if(NUV_BUILD_BENCH)
  add_test(NAME bench.compare
    COMMAND ${NUV_PORT_LAUNCHER} ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/bench/compare_servers.py --sizes 320x240 --rounds 1
      --seconds 2 --warmup 1 --sessions 1 --clip-frames 30 --contents pattern --quality-frames 30
      --build-dir ${CMAKE_BINARY_DIR} --work-dir ${CMAKE_BINARY_DIR}/bench-compare --clip-dir ${CMAKE_BINARY_DIR}/bench-compare)
  set_tests_properties(bench.compare PROPERTIES LABELS bench ${NUV_PORT_LOCK} TIMEOUT 120)
endif()
set(NUV_ENDURANCE_RUNS
  "endurance.sessions|endurance_sessions.py|--sessions|30"
  "endurance.stream|endurance_stream.py|--seconds|20"
  "endurance.hostile|hostile_requests.py|--count|12")
foreach(run IN LISTS NUV_ENDURANCE_RUNS)
  string(REPLACE "|" ";" fields "${run}")
  list(GET fields 0 test_name)
  list(GET fields 1 script)
  list(GET fields 2 option)
  list(GET fields 3 value)
  # The built-in test pattern instead of the 414 MB clip keeps CI light.
  add_test(NAME ${test_name}
    COMMAND ${NUV_PORT_LAUNCHER} ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/bench/${script} ${option} ${value} --clip pattern
      --build-dir ${CMAKE_BINARY_DIR} --work-dir ${CMAKE_BINARY_DIR}/endurance/${test_name})
  set_tests_properties(${test_name} PROPERTIES LABELS endurance ${NUV_PORT_LOCK} TIMEOUT 180)
endforeach()
