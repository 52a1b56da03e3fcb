# Man pages for the commands: hwtemp_man_page(SOURCE) makes the page from
# SOURCE (such as hwtemp.1.in, relative to the calling directory), filling
# in @PROJECT_VERSION@ and @HWTEMP_MAN_DATE@, compresses it as Debian wants
# and installs it, with the commands, in the hwtemp component. Also the
# release date and hwtemp_gzip, which the .debs use too.

# The release date, the same for every build of one source: SOURCE_DATE_EPOCH
# when it is set, else the last commit's date, else (in a copy without its
# history) that of this project's CMakeLists.txt.
set(HWTEMP_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(NOT HWTEMP_DATE_EPOCH MATCHES "^[0-9]+$")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE HWTEMP_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT HWTEMP_DATE_EPOCH MATCHES "^[0-9]+$")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt HWTEMP_DATE_EPOCH "%s" UTC)
  endif()
endif()
# That date as the man pages and the Debian changelog write it; string(TIMESTAMP)
# tells the time that SOURCE_DATE_EPOCH holds.
set(HWTEMP_OUTER_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${HWTEMP_DATE_EPOCH})
string(TIMESTAMP HWTEMP_MAN_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP HWTEMP_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(HWTEMP_OUTER_EPOCH STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  set(ENV{SOURCE_DATE_EPOCH} "${HWTEMP_OUTER_EPOCH}")
endif()

# hwtemp_gzip(FILE): makes FILE.gz beside the made file FILE in every build,
# as Debian wants it: gzip -9n, so no name or time in it.
function(hwtemp_gzip file)
  get_filename_component(dir ${file} DIRECTORY)
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND gzip -9nkf ${name}
    WORKING_DIRECTORY ${dir}
    DEPENDS ${file}
    VERBATIM)
  add_custom_target(gzip-${name} ALL DEPENDS ${file}.gz)
endfunction()

function(hwtemp_man_page source)
  get_filename_component(page ${source} NAME)
  string(REGEX REPLACE "\\.in$" "" page ${page})
  string(REGEX MATCH "[1-9]$" section ${page})
  configure_file(${source} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  hwtemp_gzip(${PROJECT_BINARY_DIR}/man/${page})
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT hwtemp)
endfunction()
