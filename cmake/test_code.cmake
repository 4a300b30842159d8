# The test programs' own code (tests, fixtures, fake peers) is built for
# compile speed: it is most of the build, and -Og keeps it debuggable (the
# sanitizer trees of scripts/test.sh take -O0, quicker still to compile). The
# library and application code under test keep the build type's optimisation.
set(QUENZA_TEST_CODE_OPTIONS -Og CACHE STRING "Compile options for the test programs' own sources")

# quenza_test_code(<target>...): compiles the targets' own sources with
# QUENZA_TEST_CODE_OPTIONS (and precompiled headers and unity batches,
# cmake/build_speed.cmake).
# Called once a target's sources and libraries are all named.
function(quenza_test_code)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE ${QUENZA_TEST_CODE_OPTIONS})
    quenza_test_pch(${target})
    quenza_test_unity_build(${target})
  endforeach()
endfunction()
