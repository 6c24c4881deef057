# corvantile-host check in the Windows build, under Wine (included by tests/CMakeLists.txt when
# WIN32 and CORVANTILE_HOST): the Windows module must pass every registered check, and the
# modules with one deliberate defect, built here as DLLs, must fail what
# broken_modules/expected_failures.txt says, the same table the Linux build reads. Uses the Wine
# prefix fixture and environment of win32_checks.cmake.
add_subdirectory(check/broken_modules)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR OR NOT TEST win32_wine_prefix)
  return()
endif()

# Relative paths from the build directory: Wine maps it to a drive, whichever that is.
function(corvantile_check_win32 name module failing reason extra)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
      -DHOST=./$<TARGET_FILE_NAME:corvantile-host> -DMODULE=${module} "-DFAILING=${failing}"
      "-DREASON=${reason}" "-DEXTRA=${extra}"
      -P ${CMAKE_CURRENT_SOURCE_DIR}/check/expect_report.cmake
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${CORVANTILE_WINE_ENVIRONMENT}" FIXTURES_REQUIRED corvantile_wine_prefix
    TIMEOUT 300)
endfunction()

corvantile_check_win32(check_win32_corvantile ./$<TARGET_FILE_NAME:Corvantile> "" "" "")
# Read whole: a reason may hold ';', which a CMake list would split on; it travels as <semi>.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/check/broken_modules/expected_failures.txt text)
string(REPLACE ";" "<semi>" text "${text}")
string(REPLACE "\n" ";" table "${text}")
foreach(row IN LISTS table)
  if(NOT row MATCHES "^[a-z0-9]")
    continue()
  endif()
  string(REPLACE "|" ";" fields "${row}")
  list(LENGTH fields count)
  if(count LESS 4)
    list(APPEND fields "")
  endif()
  list(GET fields 0 kind)
  list(GET fields 1 failing)
  list(GET fields 2 reason)
  list(GET fields 3 extra)
  set(only "")
  if(count GREATER 4)
    list(GET fields 4 only)
  endif()
  foreach(field kind failing reason extra only)
    string(STRIP "${${field}}" ${field})
  endforeach()
  if(only STREQUAL "linux")
    continue()
  endif()
  separate_arguments(failing UNIX_COMMAND "${failing}")
  separate_arguments(extra UNIX_COMMAND "${extra}")
  corvantile_check_win32(check_win32_${kind} ./tests/check/broken_modules/broken-${kind}.dll
    "${failing}" "${reason}" "${extra}")
endforeach()

# Not a module at all: one line and exit status 2.
add_test(NAME check_win32_noentry
  COMMAND corvantile-host check ./tests/check/broken_modules/broken-noentry.dll
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(check_win32_noentry PROPERTIES
  PASS_REGULAR_EXPRESSION
    "^corvantile-host check: .*broken-noentry.dll is not a module: it does not export QueryModule\n$"
  ENVIRONMENT "${CORVANTILE_WINE_ENVIRONMENT}" FIXTURES_REQUIRED corvantile_wine_prefix
  TIMEOUT 300)
