# Installing the host kit, and the Debian packages, one per host (cpack -G DEB; `make dist`
# drives both). Each package is a CPack component:
#
#   host       corvantile-host           the command, the module, manual page, completion
#   gstreamer  gstreamer1.0-corvantile   the GStreamer element (gstreamer/CMakeLists.txt)
#   vlc        vlc-plugin-corvantile     the VLC module (vlc/CMakeLists.txt)
#   obs        obs-corvantile            the OBS source (obs/CMakeLists.txt)
#   audacious  audacious-plugin-corvantile  the Audacious plug-in (audacious/CMakeLists.txt)
#
# corvantile-host holds:
#   /usr/bin/corvantile-host
#   /usr/lib/<multiarch>/corvantile/Corvantile.so      the Linux module, the hosts' default
#   /usr/share/man/man1/corvantile-host.1.gz            from the program's own --help
#   /usr/share/bash-completion/completions/corvantile-host
#   /usr/share/doc/corvantile-host/{copyright,changelog.gz}
# The players' plug-ins install themselves into their own plug-in folders, each under its own
# component; each package gets its own /usr/share/doc/PACKAGE/{copyright,changelog.gz} here.

install(TARGETS Corvantile LIBRARY DESTINATION ${CORVANTILE_MODULE_INSTALL_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT host)

find_program(GZIP gzip REQUIRED)

if(TARGET corvantile-host)
  install(TARGETS corvantile-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/corvantile-host.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME corvantile-host COMPONENT host)

  find_program(HELP2MAN help2man)
  if(HELP2MAN AND GZIP)
    set(man ${CMAKE_BINARY_DIR}/corvantile-host.1.gz)
    add_custom_command(OUTPUT ${man}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:corvantile-host> -DHELP2MAN=${HELP2MAN}
        -DGZIP=${GZIP} -DVERSION=${PROJECT_VERSION} -DOUTPUT=${man}
        -DINCLUDE=${PROJECT_SOURCE_DIR}/packaging/corvantile-host.h2m
        -P ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
      DEPENDS corvantile-host ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
        ${PROJECT_SOURCE_DIR}/packaging/corvantile-host.h2m
      COMMENT "Manual page corvantile-host.1 from the program's --help"
      VERBATIM)
    add_custom_target(corvantile-host-man ALL DEPENDS ${man})
    install(FILES ${man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT host)
  elseif(CORVANTILE_PACKAGE)
    message(FATAL_ERROR "a package needs help2man and gzip for the manual page")
  endif()
endif()

set(changelog ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -DGZIP=${GZIP} -DINPUT=${PROJECT_SOURCE_DIR}/packaging/changelog
    -DOUTPUT=${changelog} -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
  VERBATIM)
add_custom_target(corvantile-changelog ALL DEPENDS ${changelog})
# The module links nothing, not even the C library, by design (a player's module imports
# nothing): the override says so to lintian.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME corvantile-host COMPONENT host)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME corvantile)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Corvantile developers")
set(CPACK_PACKAGE_CONTACT "Corvantile developers <developers@corvantile.example>")
# No package-wide summary: each package's description starts with its own.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://corvantile.example/")
# Each package depends on what dpkg-shlibdeps finds in its own files, so the command alone
# brings neither VLC's libraries nor GStreamer's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The players' plug-ins install into the players' own (absolute) folders: stage everything
# under DESTDIR, so packaging never writes to the system, and the players' package triggers
# (VLC's plug-in cache) run when the package is installed.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_COMPONENTS_ALL "")

# corvantile_package(COMPONENT PACKAGE SUMMARY DESCRIPTION [SECTION s]): the Debian package
# PACKAGE made of what the install rules put in COMPONENT, with its own copyright and
# changelog; every package but corvantile-host depends on it, for the module. Nothing when no
# install rule names the component (its host is not built).
macro(corvantile_package component package summary description)
  cmake_parse_arguments(PKG "" "SECTION" "" ${ARGN})
  get_cmake_property(_corvantile_components COMPONENTS)
  if("${component}" IN_LIST _corvantile_components)
    string(TOUPPER "${component}" _upper)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
    list(APPEND CPACK_COMPONENTS_ALL ${component})
    set(CPACK_DEBIAN_${_upper}_PACKAGE_NAME ${package})
    set(CPACK_DEBIAN_${_upper}_FILE_NAME DEB-DEFAULT)
    set(CPACK_COMPONENT_${_upper}_DESCRIPTION "${summary}\n${description}")
    set(CPACK_DEBIAN_${_upper}_DESCRIPTION "${summary}\n${description}")
    if(PKG_SECTION)
      set(CPACK_DEBIAN_${_upper}_PACKAGE_SECTION ${PKG_SECTION})
    endif()
    if(NOT "${component}" STREQUAL "host")
      set(CPACK_DEBIAN_${_upper}_PACKAGE_DEPENDS "corvantile-host (= ${PROJECT_VERSION})")
    endif()
  endif()
endmacro()

corvantile_package(host corvantile-host
  "host kit for Corvantile visualisation modules"
  "corvantile-host loads visualisation modules of the Corvantile interface and\n\
runs them as a media player does: it renders audio through a module into\n\
pictures and video, shows it live in a window with the music, and validates\n\
modules.\n\
.\n\
The package also holds the Corvantile module for Linux, which draws two\n\
hue-ramped lag traces of the music. The players' plug-ins that host it come\n\
in packages of their own: gstreamer1.0-corvantile, vlc-plugin-corvantile,\n\
obs-corvantile and audacious-plugin-corvantile.")
# render writes MP4 and WebM through the ffmpeg program.
set(CPACK_DEBIAN_HOST_PACKAGE_RECOMMENDS ffmpeg)
corvantile_package(gstreamer gstreamer1.0-corvantile
  "Corvantile visualisation element for GStreamer"
  "A GStreamer visualisation element, corvantile, that draws audio through the\n\
Corvantile module of corvantile-host: two hue-ramped lag traces, one per\n\
channel, with an afterglow.")
corvantile_package(vlc vlc-plugin-corvantile
  "Corvantile visualization for VLC"
  "A VLC visualization module, corvantile, that draws the music through the\n\
Corvantile module of corvantile-host: two hue-ramped lag traces, one per\n\
channel, with an afterglow.")
corvantile_package(obs obs-corvantile
  "Corvantile visualisation source for OBS Studio"
  "An OBS Studio source, Corvantile, that draws any audio source of the scene\n\
through the Corvantile module of corvantile-host, as an overlay with a\n\
transparent background or on black.")
corvantile_package(audacious audacious-plugin-corvantile
  "Corvantile visualisation plug-in for Audacious"
  "An Audacious visualisation plug-in, Corvantile, that draws the music through\n\
the Corvantile module of corvantile-host: two hue-ramped lag traces, one per\n\
channel, in a widget docked beside the playlist.")
include(CPack)
