# What is installed, and the packages made of it: a .deb and a .tar.gz of
# the Linux build, a .zip of the Windows one.
#
# Packages built from the same commit are byte for byte the same wherever
# and whenever they are built: every time stamp they carry is the time of
# that commit (SOURCE_DATE_EPOCH, when the builder sets none), compressed
# files carry no name or time of their own, and archive members come in a
# fixed order with fixed owners.

# The time every package time stamp is set to: the builder's
# SOURCE_DATE_EPOCH, else the last commit's time, else (a source tree
# without its history) the date of the newest changelog entry.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(LORVINK_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(LORVINK_SOURCE_DATE_EPOCH "")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE LORVINK_SOURCE_DATE_EPOCH
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT LORVINK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
    string(REGEX REPLACE ".*  (.*)$" "\\1" release_date "${trailer}")
    execute_process(COMMAND date -u -d "${release_date}" +%s
      OUTPUT_VARIABLE LORVINK_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
if(NOT LORVINK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(WARNING "No time for the packages' time stamps (SOURCE_DATE_EPOCH=${LORVINK_SOURCE_DATE_EPOCH}); using the time now")
  string(TIMESTAMP LORVINK_SOURCE_DATE_EPOCH "%s" UTC)
endif()

# Folders made by installing are 0755 whatever the umask, as the packages
# record their modes.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # The .zip: the program, the manual as plain text, and the licence.
  install(TARGETS lorvink RUNTIME DESTINATION .)
  find_program(GROFF groff)
  if(GROFF)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/lorvink.txt
      COMMAND ${GROFF} -man -Tascii -P-cbou ${PROJECT_SOURCE_DIR}/man/lorvink.1 > ${CMAKE_BINARY_DIR}/lorvink.txt
      DEPENDS ${PROJECT_SOURCE_DIR}/man/lorvink.1
      VERBATIM)
    add_custom_target(manual_text ALL DEPENDS ${CMAKE_BINARY_DIR}/lorvink.txt)
    install(FILES ${CMAKE_BINARY_DIR}/lorvink.txt DESTINATION .)
  endif()
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  # The tool, its manual page, and the documents every package of it
  # carries: the licence as a machine-readable copyright file and the
  # changelog, both where Debian keeps them.
  find_program(GZIP gzip REQUIRED)
  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/lorvink)

  # copyright: the holder from the licence's copyright line, then its
  # permission and warranty paragraphs, each line indented by one space and
  # blank lines written as " .".
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
  list(GET licence_lines 2 copyright_line)
  string(REGEX REPLACE "^Copyright \\(c\\) " "" copyright_holder "${copyright_line}")
  list(SUBLIST licence_lines 4 -1 licence_lines)  # title, blank, copyright line, blank
  set(licence_text "")
  foreach(line IN LISTS licence_lines)
    if(line STREQUAL "")
      string(APPEND licence_text " .\n")
    else()
      string(APPEND licence_text " ${line}\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: lorvink

Files: *
Copyright: @copyright_holder@
License: Expat
@licence_text@" @ONLY)

  # Manual page and changelog gzipped with no name or time in the header.
  set(gzipped "")
  foreach(source man/lorvink.1 packaging/changelog)
    get_filename_component(name ${source} NAME)
    set(output ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND ${GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/${source} > ${output}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source}
      VERBATIM)
    list(APPEND gzipped ${output})
  endforeach()
  add_custom_target(gzipped_documents ALL DEPENDS ${gzipped})

  install(TARGETS lorvink RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/lorvink.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${doc_dir})
  # The .deb alone carries the lintian override; make install leaves it out.
  install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME lorvink COMPONENT debian EXCLUDE_FROM_ALL)
endif()

# The .tar.gz (Linux) or .zip (Windows): the installed tree, packed by a
# script of the project's own, since CPack takes the files in the order the
# file system lists them.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# Each archive's name says its system and processor.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  set(lorvink_processor x86)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(AMD64|amd64)$")
  set(lorvink_processor x86_64)
else()
  set(lorvink_processor ${CMAKE_SYSTEM_PROCESSOR})
endif()
if(WIN32)
  set(archive_name ${PROJECT_NAME}-${PROJECT_VERSION}-windows-${lorvink_processor}.zip)
  set(archive_top "")
  set(archive_strip "")  # linked stripped: see lorvink's link options
else()
  string(TOLOWER ${CMAKE_SYSTEM_NAME} lorvink_system)
  string(REPLACE "darwin" "macos" lorvink_system ${lorvink_system})
  set(archive_base ${PROJECT_NAME}-${PROJECT_VERSION}-${lorvink_system}-${lorvink_processor})
  set(archive_name ${archive_base}.tar.gz)
  set(archive_top --top ${archive_base})
  set(archive_strip --strip)
endif()
set(archive_tree ${CMAKE_BINARY_DIR}/packaging/tree)
add_custom_target(archive
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${archive_tree}
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${archive_tree} ${archive_strip} > /dev/null
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/make_archive.py ${archive_tree}
          ${CMAKE_BINARY_DIR}/${archive_name} --mtime ${LORVINK_SOURCE_DATE_EPOCH} ${archive_top}
  COMMAND ${CMAKE_COMMAND} -E echo "Archive: ${CMAKE_BINARY_DIR}/${archive_name}"
  DEPENDS lorvink $<TARGET_NAME_IF_EXISTS:manual_text> $<TARGET_NAME_IF_EXISTS:gzipped_documents>
  COMMENT "Packing ${archive_name}"
  VERBATIM)

if(WIN32)
  return()
endif()

# The .deb, by CPack, which lists its members in name order.
set(CPACK_PACKAGE_NAME lorvink)
set(CPACK_PACKAGE_VENDOR "The lorvink authors")
set(CPACK_PACKAGE_CONTACT "lorvink maintainers <maintainers@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
file(READ ${PROJECT_SOURCE_DIR}/packaging/description.txt CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Statically linked: the package needs nothing else.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
# Debian's name for the processor the tool was built for (a cross build's,
# not the builder's).
set(debian_architectures x86_64=amd64 aarch64=arm64 s390x=s390x i686=i386)
foreach(pair IN LISTS debian_architectures)
  if(pair MATCHES "^${CMAKE_SYSTEM_PROCESSOR}=(.*)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_MATCH_1})
  endif()
endforeach()
# The project's files and the .deb's own (the lintian override), every
# time stamp in the package set to LORVINK_SOURCE_DATE_EPOCH.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/cpack-time.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT [[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "@LORVINK_SOURCE_DATE_EPOCH@")
endif()
]] @ONLY)
include(CPack)
