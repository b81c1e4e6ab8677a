# ctest check of what the README promises a new user and of the links of the
# documentation:
#   cmake -DSOURCE_DIR=. -DHOMEPAGE_URL=https://... -P check_readme.cmake
# - the set-up section clones the repository from the project's address into
#   a directory and changes into that directory;
# - its commands are the two scripts that set the tool up and test it, and
#   every script a command line of README.md or doc/*.md calls exists and is
#   executable;
# - every relative link of README.md and doc/*.md leads to an existing file.
# Each finding is reported; the check fails when there is any.
set(findings "")
macro(finding text)
  string(APPEND findings "  ${text}\n")
endmacro()

file(READ ${SOURCE_DIR}/README.md readme)

# The set-up section, up to the next heading of the same level.
string(FIND "${readme}" "\n## Set-up\n" start)
if(start LESS 0)
  message(FATAL_ERROR "README.md has no section \"## Set-up\"")
endif()
string(SUBSTRING "${readme}" ${start} -1 setup)
string(SUBSTRING "${setup}" 1 -1 setup)
string(FIND "${setup}" "\n## " end)
if(end GREATER 0)
  string(SUBSTRING "${setup}" 0 ${end} setup)
endif()

string(REGEX MATCHALL "\n    git clone [^\n]*" clones "${setup}")
list(LENGTH clones clone_count)
if(NOT clone_count EQUAL 1)
  finding("the set-up section has ${clone_count} git clone lines, not one")
else()
  string(STRIP "${clones}" clone)
  if(NOT clone MATCHES "^git clone ([^ ]+) ([^ ]+)$")
    finding("the clone line names no address and directory: ${clone}")
  else()
    set(url "${CMAKE_MATCH_1}")
    set(dir "${CMAKE_MATCH_2}")
    if(NOT url STREQUAL "${HOMEPAGE_URL}.git")
      finding("the clone address ${url} is not the project's, ${HOMEPAGE_URL}.git")
    endif()
    if(NOT setup MATCHES "\n    git clone [^\n]*\n    cd ${dir}\n")
      finding("the clone line is not followed by: cd ${dir}")
    endif()
  endif()
endif()

# The two commands of the set-up, in order: one that builds and runs the
# tool, one that builds and runs the tests.
string(REGEX MATCHALL "\n    scripts/[^ \n]+" commands "${setup}")
string(REPLACE "\n    " "" commands "${commands}")
if(NOT commands STREQUAL "scripts/run.sh;scripts/test.sh")
  finding("the set-up commands are \"${commands}\", not scripts/run.sh and scripts/test.sh")
endif()

# Every script a command line of the documentation calls (an indented line
# that starts with it, after a prompt or settings of variables) exists and is
# executable; every script or program it names in backquotes exists.
file(GLOB docs RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/doc/*.md)
set(script_path "(\\./)?(scripts|bench|tests|cmake)/[A-Za-z0-9_./-]+\\.(sh|py|cmake|cc)")
foreach(doc README.md ${docs})
  file(READ ${SOURCE_DIR}/${doc} text)
  string(REGEX MATCHALL "\n    [ ]*(\\$ )?([A-Z_]+=[^ ]* )*(\\./)?(scripts|bench|tests)/[A-Za-z0-9_./-]+\\.(sh|py)"
    calls "${text}")
  foreach(call ${calls})
    string(REGEX REPLACE "^\n *(\\$ )?([A-Z_]+=[^ ]* )*(\\./)?" "" script "${call}")
    execute_process(COMMAND test -x ${SOURCE_DIR}/${script} RESULT_VARIABLE not_executable)
    if(NOT not_executable EQUAL 0)
      finding("${doc} calls ${script}, which is not there or not executable")
    endif()
  endforeach()
  string(REGEX MATCHALL "`${script_path}" named "${text}")
  foreach(name ${named})
    string(REGEX REPLACE "^`(\\./)?" "" path "${name}")
    if(NOT EXISTS ${SOURCE_DIR}/${path})
      finding("${doc} names ${path}, which does not exist")
    endif()
  endforeach()

  # Links [text](target) and images ![text](target), without addresses of
  # other sites and without the anchor part. Brackets group the items of a
  # CMake list, so they go first.
  string(REPLACE "[" "<" text "${text}")
  string(REPLACE "]" ">" text "${text}")
  string(REGEX MATCHALL ">\\([^)]+\\)" links "${text}")
  get_filename_component(base ${SOURCE_DIR}/${doc} DIRECTORY)
  foreach(link ${links})
    string(REGEX REPLACE "^>\\(([^)]+)\\)$" "\\1" target "${link}")
    if(target MATCHES "^[a-z]+:" OR target MATCHES "^#")
      continue()
    endif()
    string(REGEX REPLACE "#.*$" "" path "${target}")
    if(NOT EXISTS ${base}/${path})
      finding("${doc} links to ${target}, which does not exist")
    endif()
  endforeach()
endforeach()

if(NOT findings STREQUAL "")
  message(FATAL_ERROR "the documentation does not match the repository:\n${findings}")
endif()
