# The fuzz targets and what each one tests. Shared by the libFuzzer build (fuzz/) and the
# regression runners of the normal test suite (tests/fuzz/), so both test the same checks.
include_guard(GLOBAL)

set(CHEYUAN_FUZZ_TARGETS
  fuzz_soap_reader fuzz_reply_decoding fuzz_text_rules fuzz_integer
  fuzz_jpeg fuzz_temp_path fuzz_demo_request)

# Adds the target `name`'s source and the libraries it tests to the executable `exe`.
function(cheyuan_fuzz_target_setup exe name)
  target_sources(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp)
  if(name STREQUAL "fuzz_jpeg" OR name STREQUAL "fuzz_temp_path")
    target_link_libraries(${exe} PRIVATE cheyuan_commands)
  elseif(name STREQUAL "fuzz_demo_request")
    target_link_libraries(${exe} PRIVATE cheyuan_demo)
    target_compile_definitions(${exe} PRIVATE CHEYUAN_DEMO_DATA_DIR="${CMAKE_SOURCE_DIR}/demo/data")
  elseif(name STREQUAL "fuzz_soap_reader")
    target_link_libraries(${exe} PRIVATE cheyuan_service)
  else()
    target_link_libraries(${exe} PRIVATE cheyuan_text)
  endif()
  target_link_libraries(${exe} PRIVATE cheyuan_fuzz_headers)
endfunction()

# The targets' shared checks ("fuzz/fuzz_check.h").
if(NOT TARGET cheyuan_fuzz_headers)
  add_library(cheyuan_fuzz_headers INTERFACE)
  cheyuan_expose_folders(cheyuan_fuzz_headers fuzz)
endif()
