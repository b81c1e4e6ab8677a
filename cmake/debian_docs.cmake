# What a Debian package must carry beside the program, made from the files
# that hold the facts: the machine-readable copyright file from LICENSE, the
# changelog from the version and the release date, and the manual page, the
# last two compressed with gzip -9n so that two builds give the same bytes.
# Included from CMakeLists.txt; installs into the documentation directory.

# Writes debian/NAME in the build directory only when its content changes,
# so that a new configure does not make the build compress it again.
function(ramifexor_write_if_changed name content)
  set(path ${CMAKE_CURRENT_BINARY_DIR}/debian/${name})
  file(WRITE ${path}.new "${content}")
  configure_file(${path}.new ${path} COPYONLY)
endfunction()

# The copyright file, in the format Debian reads by machine: the licence's
# copyright line and permission text, each line of the text indented by one
# blank and its empty lines written as " .".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE ramifexor_licence)
if(NOT ramifexor_licence MATCHES "Copyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) ...\"")
endif()
set(ramifexor_copyright_holder "${CMAKE_MATCH_1}")
string(FIND "${ramifexor_licence}" "Permission is hereby granted" ramifexor_permission_start)
if(ramifexor_permission_start LESS 0)
  message(FATAL_ERROR "LICENSE is not the MIT licence this file expects")
endif()
string(SUBSTRING "${ramifexor_licence}" ${ramifexor_permission_start} -1 ramifexor_permission)
string(STRIP "${ramifexor_permission}" ramifexor_permission)
string(REPLACE "\n\n" "\n.\n" ramifexor_permission "${ramifexor_permission}")
string(REPLACE "\n" "\n " ramifexor_permission "${ramifexor_permission}")
ramifexor_write_if_changed(copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${RAMIFEXOR_CONTACT}
Source: ${PROJECT_HOMEPAGE_URL}

Files: *
Copyright: ${ramifexor_copyright_holder}
License: Expat
 ${ramifexor_permission}
")

# The changelog of a package whose sources are its own (a version without a
# Debian revision): one entry for the release, dated on the release day.
if(NOT RAMIFEXOR_RELEASE_DATE MATCHES "^([0-9][0-9])\\.([0-9][0-9])\\.([0-9][0-9][0-9][0-9])$")
  message(FATAL_ERROR "RAMIFEXOR_RELEASE_DATE is not DD.MM.YYYY: ${RAMIFEXOR_RELEASE_DATE}")
endif()
math(EXPR ramifexor_day "${CMAKE_MATCH_1}")
math(EXPR ramifexor_month "${CMAKE_MATCH_2}")
set(ramifexor_year ${CMAKE_MATCH_3})
# The day of the week, which the changelog's date must name (0 is Sunday).
set(ramifexor_month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
math(EXPR ramifexor_index "${ramifexor_month} - 1")
list(GET ramifexor_month_offsets ${ramifexor_index} ramifexor_offset)
set(ramifexor_y ${ramifexor_year})
if(ramifexor_month LESS 3)
  math(EXPR ramifexor_y "${ramifexor_y} - 1")
endif()
math(EXPR ramifexor_weekday "(${ramifexor_y} + ${ramifexor_y} / 4 - ${ramifexor_y} / 100 + ${ramifexor_y} / 400 + ${ramifexor_offset} + ${ramifexor_day}) % 7")
set(ramifexor_weekday_names Sun Mon Tue Wed Thu Fri Sat)
list(GET ramifexor_weekday_names ${ramifexor_weekday} ramifexor_weekday_name)
set(ramifexor_month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET ramifexor_month_names ${ramifexor_index} ramifexor_month_name)
ramifexor_write_if_changed(changelog
"${PROJECT_NAME} (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION} of ${RAMIFEXOR_RELEASE_DATE}.

 -- ${RAMIFEXOR_CONTACT}  ${ramifexor_weekday_name}, ${CMAKE_MATCH_1} ${ramifexor_month_name} ${ramifexor_year} 12:00:00 +0000
")

# Compressed at build time: gzip -n leaves out the name and time of the
# uncompressed file, so the bytes depend on the content only.
set(ramifexor_docs_gz
  ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
  ${CMAKE_CURRENT_BINARY_DIR}/man/ramifexor.1.gz)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9nkf ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
  VERBATIM)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/man/ramifexor.1.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/ramifexor.1
          ${CMAKE_CURRENT_BINARY_DIR}/man/ramifexor.1
  COMMAND gzip -9nf ${CMAKE_CURRENT_BINARY_DIR}/man/ramifexor.1
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/ramifexor.1
  VERBATIM)
add_custom_target(ramifexor_docs ALL DEPENDS ${ramifexor_docs_gz})

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/ramifexor.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
