# ctest check of the hand-written manual page:
#   cmake -DPAGE=doc/ramifexor.1 -DVERSION=1.0.0 -DRELEASE_DATE=15.12.2026 -P lint_manual.cmake
# Fails on any message of `mandoc -Tlint`, and when the page's title line does
# not carry the project's version and release date, which are set in
# CMakeLists.txt and easily forgotten here.
find_program(MANDOC mandoc)
if(NOT MANDOC)
  message(FATAL_ERROR "mandoc is missing; scripts/install-deps.sh test installs it")
endif()
execute_process(COMMAND ${MANDOC} -Tlint ${PAGE}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
  message(FATAL_ERROR "mandoc -Tlint ${PAGE} (exit ${result}):\n${output}")
endif()

string(REGEX REPLACE "^([0-9][0-9])\\.([0-9][0-9])\\.([0-9][0-9][0-9][0-9])$" "\\3-\\2-\\1"
  iso_date "${RELEASE_DATE}")
file(STRINGS ${PAGE} title REGEX "^\\.TH ")
set(expected ".TH RAMIFEXOR 1 ${iso_date} \"Ramifexor ${VERSION}\" \"User Commands\"")
if(NOT title STREQUAL expected)
  message(FATAL_ERROR "${PAGE}: title line is\n  ${title}\nexpected\n  ${expected}")
endif()
