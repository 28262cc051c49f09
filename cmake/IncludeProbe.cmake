# Compiles a one-line source that includes HEADER with the include root of a
# layer, and fails unless the outcome is EXPECT: "found" (it compiles) or
# "refused" (the compiler cannot find the header from that layer).
# cmake -DCOMPILER=... -DROOT=... -DGENERATED=... -DHEADER=... -DEXPECT=... -P IncludeProbe.cmake
file(WRITE ${PROBE_DIR}/probe.cpp "#include \"${HEADER}\"\nint main() { return 0; }\n")
execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only -I${ROOT} -I${GENERATED} ${EXTRA} ${PROBE_DIR}/probe.cpp
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(EXPECT STREQUAL "found" AND NOT result EQUAL 0)
  message(FATAL_ERROR "${HEADER} should be reachable from ${ROOT}:\n${err}")
endif()
if(EXPECT STREQUAL "refused")
  if(result EQUAL 0)
    message(FATAL_ERROR "${HEADER} compiled from ${ROOT}, a layer below it")
  endif()
  if(NOT err MATCHES "No such file or directory")
    message(FATAL_ERROR "${HEADER} failed from ${ROOT} for another reason than its layer:\n${err}")
  endif()
endif()
