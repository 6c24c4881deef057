# Installing the host kit, and its Debian package (cpack -G DEB; `make dist` drives both).
#
#   /usr/bin/corvantile-host
#   /usr/lib/<multiarch>/corvantile/Corvantile.so      the Linux module, the hosts' default
#   /usr/share/man/man1/corvantile-host.1.gz            from the program's own --help
#   /usr/share/bash-completion/completions/corvantile-host
#   /usr/share/doc/corvantile-host/{copyright,changelog.gz}
# The GStreamer element and the VLC module install themselves into their own plug-in folders.

install(TARGETS Corvantile LIBRARY DESTINATION ${CORVANTILE_MODULE_INSTALL_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

find_program(GZIP gzip REQUIRED)

if(TARGET corvantile-host)
  install(TARGETS corvantile-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/corvantile-host.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME corvantile-host)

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
    install(FILES ${man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  elseif(CORVANTILE_PACKAGE)
    message(FATAL_ERROR "a package needs help2man and gzip for the manual page")
  endif()
endif()

set(doc ${CMAKE_INSTALL_DATADIR}/doc/corvantile-host)
set(changelog ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -DGZIP=${GZIP} -DINPUT=${PROJECT_SOURCE_DIR}/packaging/changelog
    -DOUTPUT=${changelog} -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
  VERBATIM)
add_custom_target(corvantile-changelog ALL DEPENDS ${changelog})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog} DESTINATION ${doc})
# The module links nothing, not even the C library, by design (a player's module imports
# nothing): the override says so to lintian.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME corvantile-host)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvantile-host)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Corvantile developers")
set(CPACK_PACKAGE_CONTACT "Corvantile developers <developers@corvantile.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host kit for Corvantile visualisation modules")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "corvantile-host loads visualisation modules of the Corvantile interface and\n\
runs them as a media player does: it renders audio through a module into\n\
pictures and video, shows it live in a window with the music, and validates\n\
modules.\n\
.\n\
The package also holds the Corvantile module for Linux, which draws two\n\
hue-ramped lag traces of the music, and the players' plug-ins that host it:\n\
a GStreamer visualisation element and a VLC visualization module.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://corvantile.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# render writes MP4 and WebM through the ffmpeg program.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The players' plug-ins install into the players' own (absolute) folders: stage everything
# under DESTDIR, so packaging never writes to the system, and the players' package triggers
# (VLC's plug-in cache) run when the package is installed.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
