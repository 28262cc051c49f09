# What `cmake --install` puts where, and the Debian package CPack builds
# from the same rules (`cpack -G DEB` in the build tree, or scripts/package.sh).

# Installing does not build: the package script and the tests build exactly
# what is installed, instead of every test and benchmark first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# A plain `cmake --install build` as a user stops before writing anything,
# and says what to do instead.
install(CODE [[
  set(_target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  while(NOT EXISTS "${_target}")
    get_filename_component(_target "${_target}" DIRECTORY)
  endwhile()
  execute_process(COMMAND test -w "${_target}" RESULT_VARIABLE _notWritable)
  if(_notWritable)
    message(FATAL_ERROR "Installing into ${CMAKE_INSTALL_PREFIX} needs root (${_target} is not writable): "
                        "run sudo cmake --install <build dir> --strip, or pass another --prefix.")
  endif()
]])

install(TARGETS quillstone quillstone-hook RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# `strip` keeps the compiler's .comment and the .note section, which Debian's
# own stripping removes as well; an install with --strip (CPack's included)
# takes them out too.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program quillstone quillstone-hook)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\" RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR \"objcopy could not strip \${program}\")
      endif()
    endforeach()
  endif()
")
install(FILES data/quillstone.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/quillstone.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Manual pages and the changelog are installed compressed, as Debian's policy asks.
set(QUILLSTONE_MAN_DATE ${QUILLSTONE_RELEASE_DATE})
set(_dist ${PROJECT_BINARY_DIR}/dist)
set(_compressed)
foreach(page quillstone.1 quillstone-hook.1)
  configure_file(data/man/${page}.in ${_dist}/${page} @ONLY)
  list(APPEND _compressed ${page})
endforeach()
configure_file(data/changelog ${_dist}/changelog COPYONLY)
list(APPEND _compressed changelog)
configure_file(data/org.quillstone.quillstone.metainfo.xml.in ${_dist}/org.quillstone.quillstone.metainfo.xml @ONLY)

# Debian's machine-readable copyright file, with the notice and licence text of LICENSE.
file(READ LICENSE _licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _notice "${_licence}")
set(QUILLSTONE_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" _licence "${_licence}")
string(REGEX REPLACE "\n+$" "" _licence "${_licence}")
string(REGEX REPLACE "\n\n" "\n.\n" _licence "${_licence}")
string(REGEX REPLACE "\n" "\n " _licence "${_licence}")
file(WRITE ${_dist}/copyright.new
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: Quillstone\n"
  "\n"
  "Files: *\n"
  "Copyright: ${QUILLSTONE_COPYRIGHT}\n"
  "License: Expat\n"
  " ${_licence}\n")
configure_file(${_dist}/copyright.new ${_dist}/copyright COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)

set(_gzipped)
foreach(name ${_compressed})
  add_custom_command(OUTPUT ${_dist}/${name}.gz
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$1.gz\"" sh ${_dist}/${name}
    DEPENDS ${_dist}/${name}
    COMMENT "Compressing ${name}" VERBATIM)
  list(APPEND _gzipped ${_dist}/${name}.gz)
endforeach()
add_custom_target(quillstone_dist ALL DEPENDS ${_gzipped})

install(FILES ${_dist}/quillstone.1.gz ${_dist}/quillstone-hook.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_dist}/org.quillstone.quillstone.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_dist}/copyright ${_dist}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillstone)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillstone)
set(CPACK_PACKAGE_VENDOR "The Quillstone authors")
set(CPACK_PACKAGE_CONTACT "The Quillstone authors <quillstone@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "panel that follows Claude Code sessions and usage")
# Wrapped by hand: Debian shows the extended description on 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Quillstone is a desktop companion for people who run several Claude Code\n"
  "sessions at once. It lives in one borderless, always-on-top panel at the top\n"
  "centre of the screen: collapsed, a thin bar with the five-hour and weekly\n"
  "usage and a count of the sessions that are working, waiting or finished;\n"
  "under the pointer, a card listing every recent session with its status,\n"
  "question, plan and todo progress.\n"
  "\n"
  "From the card it answers a question by its option number in the session's\n"
  "terminal, raises the terminal, or sends a follow-up prompt to a finished\n"
  "session. quillstone --dump prints the same scan as text, and quillstone-hook\n"
  "brings Claude Code's permission requests to the panel.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Depends: what shlibdeps finds, and Qt's X11 platform plug-in, loaded at run
# time, without which the panel cannot start. The rest the programs do
# without: no sound (libcanberra's PulseAudio/PipeWire output pulls a whole
# sound server onto machines that have none), other fonts, no "Open
# settings" or folder opening (xdg-open), no usage figures from the endpoint
# (CA certificates).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "libcanberra-pulse, sound-theme-freedesktop, fonts-noto-color-emoji, fonts-inter, xdg-utils, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tmux")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
