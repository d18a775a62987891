# Writes the Debian changelog of the package from NEWS.md:
#   cmake -DNEWS=NEWS.md -DOUTPUT=changelog -DPACKAGE=korvus
#         -DMAINTAINER="Name <address>" -P debian_changelog.cmake
# Each "## VERSION (YYYY-MM-DD)" heading starts an entry, each "- " item is
# one of its lines ("  * "), and an item's indented lines continue it; every
# other line of NEWS.md (its title and notes) stays out.
cmake_minimum_required(VERSION 3.25)
foreach(variable NEWS OUTPUT PACKAGE MAINTAINER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "debian_changelog.cmake needs -D${variable}=...")
  endif()
endforeach()

file(STRINGS ${NEWS} lines)
set(text "")
set(in_entry FALSE)
# The trailer line that closes the entry under way.
macro(close_entry)
  if(in_entry)
    string(APPEND text "\n -- ${MAINTAINER}  ${date}\n\n")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9][^ ]*) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
    close_entry()
    set(version ${CMAKE_MATCH_1})
    # RFC 5322, as dpkg wants it: "Fri, 25 Dec 2026 00:00:00 +0000".
    execute_process(COMMAND env LC_ALL=C date -u -R -d ${CMAKE_MATCH_2}
                    OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND text "${PACKAGE} (${version}) unstable; urgency=medium\n\n")
    set(in_entry TRUE)
  elseif(line MATCHES "^## ")
    message(FATAL_ERROR "${NEWS}: a heading that is not '## VERSION (YYYY-MM-DD)': ${line}")
  elseif(in_entry AND line MATCHES "^- (.*)$")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
  elseif(in_entry AND line MATCHES "^  +([^ ].*)$")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
close_entry()
if(text STREQUAL "")
  message(FATAL_ERROR "${NEWS} has no '## VERSION (YYYY-MM-DD)' entry")
endif()
string(REGEX REPLACE "\n\n$" "\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
