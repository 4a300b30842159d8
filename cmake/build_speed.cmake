# Options that make a build from scratch faster without changing what is
# built (scripts/test.sh turns them on; a developer's tree may leave them off).

# The libraries (the device library's layers, the shell's) and the test
# programs compiled a few sources at a time (CMake's unity build); a source
# whose file-local names clash with another's is marked
# SKIP_UNITY_BUILD_INCLUSION beside its list.
option(QUENZA_UNITY_BUILD "Compile the libraries and the test programs as unity builds" OFF)
# Test sources per batch: fewer, larger batches compile in less CPU time (on
# two cores the AddressSanitizer tree builds a tenth faster at 16 than at 8),
# but the device tests must still make enough batches to keep a big machine's
# cores busy, and each batch's compiler grows with it (at 16 about 1.4 GB
# under AddressSanitizer, the longest batch under a minute).
set(QUENZA_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Test program sources per unity batch")

# The test programs' common heavy headers compiled once per program.
option(QUENZA_TEST_PCH "Precompiled headers for the test programs" OFF)
set(QUENZA_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
  <chrono> <functional> <map> <memory> <mutex> <string> <thread> <vector>
  CACHE STRING "Headers precompiled for the test programs")
# A program of a few sources gains less than its header costs to precompile.
set(QUENZA_TEST_PCH_MIN_SOURCES 4 CACHE STRING "Fewest sources of a test program given precompiled headers")

# The linker the compiler drives (-fuse-ld=<name>), e.g. mold; empty: its default.
set(QUENZA_LINKER "" CACHE STRING "Linker for every program and library (gcc/clang -fuse-ld)")
if(QUENZA_LINKER)
  add_link_options(-fuse-ld=${QUENZA_LINKER})
endif()

# quenza_unity_build(<target>...): the targets' sources in unity batches when
# QUENZA_UNITY_BUILD is on.
function(quenza_unity_build)
  if(QUENZA_UNITY_BUILD)
    set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON)
  endif()
endfunction()

# quenza_test_unity_build(<target>...): the same for test programs, in
# batches of QUENZA_TEST_UNITY_BATCH_SIZE.
function(quenza_test_unity_build)
  if(QUENZA_UNITY_BUILD)
    set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUENZA_TEST_UNITY_BATCH_SIZE})
  endif()
endfunction()

# quenza_test_pch(<target>): precompiled test headers for a test program that
# uses GoogleTest and has enough sources, when QUENZA_TEST_PCH is on.
function(quenza_test_pch target)
  if(NOT QUENZA_TEST_PCH)
    return()
  endif()
  get_target_property(libraries ${target} LINK_LIBRARIES)
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  if(NOT "GTest::gtest" IN_LIST libraries OR count LESS QUENZA_TEST_PCH_MIN_SOURCES)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${QUENZA_TEST_PCH_HEADERS})
endfunction()
