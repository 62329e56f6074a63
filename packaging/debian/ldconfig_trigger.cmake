# Run by CPack after it built the Debian packages (CPACK_POST_BUILD_SCRIPTS).
#
# CPack gives a package with a shared library a postinst and a postrm that
# call ldconfig; Debian wants the ldconfig trigger instead (lintian:
# lacks-ldconfig-trigger, an error).  Each library package (the ones with a
# shlibs file) is rebuilt with a triggers file in place of the two scripts,
# which do nothing else.  The files inside the package stay as they are.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  if(EXISTS ${tree}/DEBIAN/shlibs)
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
    file(WRITE ${tree}/DEBIAN/triggers "activate-noawait ldconfig\n")
    execute_process(COMMAND dpkg-deb --root-owner-group -b ${tree} ${deb}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
