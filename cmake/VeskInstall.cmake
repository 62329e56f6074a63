# Install helpers shared by every directory that ships something.
#
# Components (one Debian package each, see packaging/CMakeLists.txt):
#   devlink_runtime  libdevlink.so.1                        -> libdevlink1
#   client_runtime   libvesk_client.so.1                    -> libvesk-client1
#   dev              headers, .so links, CMake package, .pc -> libvesk-client-dev
#   tools            devsim, p2p_relay, vesk                -> vesk-tools
#   gui              capture_export, its desktop file       -> capture-export
#
# A new program ships with one line in its own CMakeLists.txt:
#   vesk_install_program(<target> <component> "<one-line description>")
# It installs the program into bin/ and, with help2man, a manual page made
# from the program's --help and --version.

# Manual pages need the program to run at build time; a sanitizer build's
# programs would drag their runtime's reports into the page, so only plain
# builds make them.
if(NOT (VESK_ASAN OR VESK_TSAN OR VESK_FUZZ))
  find_program(VESK_HELP2MAN help2man)
endif()

function(vesk_install_program target component description)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  if(NOT VESK_HELP2MAN)
    return()
  endif()
  # help2man runs the program; its --help and --version must work without a
  # display, a device or a writable home.  gzip -n keeps the page
  # byte-identical from build to build (no name, no time stamp).
  set(page ${CMAKE_BINARY_DIR}/man/${target}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen DEVLINK_LOG=off
            ${VESK_HELP2MAN} --no-info --no-discard-stderr --section=1
            "--name=${description}" --output=${page} $<TARGET_FILE:${target}>
    COMMAND gzip -9nf ${page}
    DEPENDS ${target}
    COMMENT "Writing the manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
