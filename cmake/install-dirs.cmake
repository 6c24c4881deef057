# Where an installed Corvantile puts its files, and the version header; included before the
# hosts so that each can name the installed module.
include(GNUInstallDirs)

# The module lives in a folder of its own: never in a GStreamer or VLC plug-in folder, whose
# scanners load every library they find there.
set(CORVANTILE_MODULE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/corvantile")
set(CORVANTILE_INSTALLED_MODULE "${CMAKE_INSTALL_FULL_LIBDIR}/corvantile/Corvantile.so")

# The module the players' plug-ins host unless told otherwise (the GStreamer element's `module`,
# the VLC module's --corvantile-module), fixed at configure time: the module this tree builds,
# or, for builds that are installed (packages), the installed module. A build for installation
# (CORVANTILE_PACKAGE, make dist) always names the installed one.
option(CORVANTILE_DEFAULT_INSTALLED
  "Players' plug-ins default to the installed module rather than this build tree's" OFF)
if(CORVANTILE_DEFAULT_INSTALLED OR CORVANTILE_PACKAGE)
  set(CORVANTILE_DEFAULT_INSTALLED ON)
  set(CORVANTILE_DEFAULT_MODULE "${CORVANTILE_INSTALLED_MODULE}")
else()
  set(CORVANTILE_DEFAULT_MODULE "${CMAKE_BINARY_DIR}/Corvantile.so")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
  ${CMAKE_BINARY_DIR}/generated/corvantile/version.h @ONLY)
add_library(corvantile_version INTERFACE)
target_include_directories(corvantile_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
