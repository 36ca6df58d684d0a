# What a user installs, and the packages CPack makes of it (scripts/package.sh runs CPack in
# both builds and adds the source archive and the checksums):
#   natively   tarnutil_<version>_amd64.deb: tarnutil-cli in /usr/bin, its man page and bash
#              completion, and the README, copyright, third-party notices and changelog in
#              /usr/share/doc/tarnutil
#   Windows    TarnUtil-<version>-win64.zip: TarnUtil.exe, tarnutil-cli.exe (linked
#              statically, so no DLL is missing), README, LICENSE and third-party notices
set(CPACK_PACKAGE_NAME tarnutil)
set(CPACK_PACKAGE_VENDOR "TarnUtil authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "scale, rotate and shift images with area-exact resampling")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(TARNUTIL_WINDOWS_PROGRAMS tarnutil-cli)
  if(TARGET TarnUtil)
    list(PREPEND TARNUTIL_WINDOWS_PROGRAMS TarnUtil)
  endif()
  install(TARGETS ${TARNUTIL_WINDOWS_PROGRAMS} RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES ${CMAKE_SOURCE_DIR}/THIRD-PARTY DESTINATION . RENAME THIRD-PARTY.txt)
  set(CPACK_GENERATOR ZIP)
  # One folder in the zip, named like the zip.
  set(CPACK_PACKAGE_FILE_NAME TarnUtil-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(doc_dir share/doc/tarnutil)
  set(package_files ${CMAKE_BINARY_DIR}/package-files)
  install(TARGETS tarnutil-cli RUNTIME DESTINATION bin)
  # The bash completion, written from the command's option table (a test keeps it current).
  install(FILES ${CMAKE_SOURCE_DIR}/cli/completion/tarnutil-cli.bash
          DESTINATION share/bash-completion/completions RENAME tarnutil-cli)

  # The man page, made from the command's own --help and --version by help2man when the
  # command is built (cmake/make_man_page.sh), compressed as Debian wants it (gzip -9, no
  # name or time stamp).
  find_program(HELP2MAN_PROGRAM help2man)
  if(HELP2MAN_PROGRAM AND NOT CMAKE_CROSSCOMPILING)
    set(man_page ${package_files}/tarnutil-cli.1)
    add_custom_command(
      OUTPUT ${man_page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${package_files}
      COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/make_man_page.sh ${HELP2MAN_PROGRAM}
              $<TARGET_FILE:tarnutil-cli> "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}"
              "TarnUtil ${PROJECT_VERSION}" ${man_page}
      COMMAND gzip -9nf ${man_page}
      DEPENDS tarnutil-cli ${CMAKE_SOURCE_DIR}/cmake/make_man_page.sh
      COMMENT "Making the man page tarnutil-cli.1 with help2man"
      VERBATIM)
    add_custom_target(tarnutil_man_page ALL DEPENDS ${man_page}.gz)
    install(FILES ${man_page}.gz DESTINATION share/man/man1)
  else()
    message(STATUS "help2man not found: no man page (scripts/setup.sh installs it)")
  endif()

  # Debian's copyright file holds the licence; the changelog names this version.
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence_text)
  file(WRITE ${package_files}/copyright
       "TarnUtil ${PROJECT_VERSION}\n\n${licence_text}\n"
       "The libraries tarnutil-cli uses are listed in /usr/share/doc/tarnutil/THIRD-PARTY.\n")
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(TARNUTIL_MAINTAINER "TarnUtil authors <tarnutil@example.org>"
      CACHE STRING "The maintainer named in the Debian package and its changelog")
  file(WRITE ${package_files}/changelog
       "tarnutil (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
       "  * Release ${PROJECT_VERSION}; see README.md for what the programs do.\n\n"
       " -- ${TARNUTIL_MAINTAINER}  ${changelog_date}\n")
  add_custom_command(
    OUTPUT ${package_files}/changelog.gz
    COMMAND gzip -9nkf ${package_files}/changelog
    DEPENDS ${package_files}/changelog
    VERBATIM)
  add_custom_target(tarnutil_changelog ALL DEPENDS ${package_files}/changelog.gz)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/THIRD-PARTY
                ${package_files}/copyright ${package_files}/changelog.gz
          DESTINATION ${doc_dir})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARNUTIL_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Below the summary line, which CPack puts first.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "TarnUtil scales, rotates and shifts images (BMP, PNG, JPEG, TIFF) with
area-exact resampling: every output pixel is the exact area-weighted
average of the source pixels its square covers, and whatever no source
pixel covers takes a background colour of choice.
.
This package holds the batch command tarnutil-cli, which runs the scale,
rotate and shift pipeline on one file or on many at once.")
endif()

include(CPack)
