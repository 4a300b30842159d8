find_package(nlohmann_json 3.10 REQUIRED)
find_package(CURL REQUIRED)
find_package(Threads REQUIRED)

# liblsl comes from a PyPI wheel unpacked by scripts/setup.sh; the library is
# loaded at run time, so the build only records where the set-up put it.
set(QUENZA_DEPS_DIR "$ENV{HOME}/.cache/quenza" CACHE PATH "Folder that scripts/setup.sh fills")
if(DEFINED ENV{QUENZA_DEPS_DIR})
  set(QUENZA_DEPS_DIR "$ENV{QUENZA_DEPS_DIR}" CACHE PATH "" FORCE)
endif()
set(QUENZA_LIBLSL_PATH "${QUENZA_DEPS_DIR}/liblsl/liblsl.so" CACHE FILEPATH "liblsl shared library loaded at run time")
if(NOT EXISTS "${QUENZA_LIBLSL_PATH}")
  message(WARNING "liblsl not found at ${QUENZA_LIBLSL_PATH}; run scripts/setup.sh (LSL output will be unavailable)")
endif()
