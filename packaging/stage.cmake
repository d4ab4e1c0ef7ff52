# Run by CPack on the staged files of each package before it builds it: what a package holds
# beyond `cmake --install`.
if(NOT CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
  return() # the source tarball
endif()
set(usr ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})

function(gzip_in_place file)
  execute_process(COMMAND gzip -9 -n -f ${file} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

# Distributions ship their manual pages compressed.
gzip_in_place(${usr}/share/man/man8/zomek.8)

if(CPACK_GENERATOR STREQUAL "DEB")
  set(doc ${usr}/share/doc/zomek)
  file(COPY ${CPACK_ZOMEK_PACKAGING_DIR}/debian/copyright DESTINATION ${doc})
  file(COPY ${CPACK_ZOMEK_PACKAGING_OUT}/changelog DESTINATION ${doc})
  gzip_in_place(${doc}/changelog)
  file(MAKE_DIRECTORY ${usr}/share/lintian/overrides)
  file(COPY_FILE ${CPACK_ZOMEK_PACKAGING_DIR}/debian/lintian-overrides
       ${usr}/share/lintian/overrides/zomek)
endif()
