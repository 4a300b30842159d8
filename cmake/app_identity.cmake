# The application's name, version and identifier, read from the one place
# that holds them (config/app_identity.hpp), for what the build writes.
file(STRINGS "${CMAKE_SOURCE_DIR}/config/app_identity.hpp" QUENZA_IDENTITY_LINES
  REGEX "^inline constexpr std::string_view [A-Z_]+ = \"[^\"]*\";")
foreach(line IN LISTS QUENZA_IDENTITY_LINES)
  string(REGEX MATCH "std::string_view ([A-Z_]+) = \"([^\"]*)\"" _ "${line}")
  set(QUENZA_IDENTITY_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
set(QUENZA_APP_NAME "${QUENZA_IDENTITY_PRODUCT_NAME}")
set(QUENZA_APP_VERSION "${QUENZA_IDENTITY_VERSION}")
set(QUENZA_APP_ID "${QUENZA_IDENTITY_IDENTIFIER}")
# A build of another version, without touching the header: the update test
# makes its second release this way.
set(QUENZA_VERSION "" CACHE STRING "Build as this version instead of the one in config/app_identity.hpp")
if(NOT QUENZA_VERSION STREQUAL "")
  if(NOT QUENZA_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+(-[0-9A-Za-z.-]+)?$")
    message(FATAL_ERROR "QUENZA_VERSION ${QUENZA_VERSION} is not a version such as 1.2.0")
  endif()
  set(QUENZA_APP_VERSION "${QUENZA_VERSION}")
  add_compile_definitions(QUENZA_VERSION_TEXT="${QUENZA_VERSION}")
endif()
foreach(value QUENZA_APP_NAME QUENZA_APP_VERSION QUENZA_APP_ID)
  if("${${value}}" STREQUAL "")
    message(FATAL_ERROR "config/app_identity.hpp gives no ${value}")
  endif()
endforeach()
