# cmake -DBUILD_DIR=... -DTARGET=... -DEXPECT=fails|builds -DHEADER=... -P ExpectBuild.cmake
# Builds one probe target; "fails" passes only when the build stops because
# the header is not found (not for another reason), "builds" when it builds.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(EXPECT STREQUAL "builds")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TARGET} should build:\n${output}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "${TARGET} built, but its layer must not reach ${HEADER}")
else()
  string(REGEX MATCH "${HEADER}: No such file or directory|'${HEADER}' file not found" found "${output}")
  if(NOT found)
    message(FATAL_ERROR "${TARGET} failed for another reason than ${HEADER}:\n${output}")
  endif()
  message(STATUS "${HEADER} is out of reach, as it should be")
endif()
