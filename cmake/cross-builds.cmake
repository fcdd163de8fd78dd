# The same sources built for other systems inside this build folder, for the
# end-to-end suite to run (under wine or qemu) and for make cross:
#   windows32/lorvink.exe       the shipped 32-bit Windows program
#   windows64/lorvink.exe       a 64-bit build of it, which tests the same
#                               Win32 layer on machines that run no 32-bit
#                               programs
#   linux-aarch64/lorvink       64-bit Arm Linux
#   linux-s390x/lorvink         64-bit IBM Z Linux, big-endian
# A build whose cross compiler is missing is left out; the suite that would
# run it says so. make test configures again each time, and a compiler not
# found before is looked for again then.
include(ExternalProject)
set(lorvink_other_builds "")

# lorvink_cross_build(NAME TOOLCHAIN COMPILER PROGRAM [SUITE_OPTION ...])
# builds the tool in NAME/ with cmake/TOOLCHAIN.cmake when COMPILER is
# there, and sets lorvink_cross_built to whether it is. Either way it adds
# NAME to lorvink_other_builds, with lorvink_program_NAME (the path PROGRAM
# is built at) and lorvink_suite_options_NAME (the SUITE_OPTIONs: how
# tests/e2e/run_suite.py runs it), for the end-to-end suite, which reports
# a build that is missing.
function(lorvink_cross_build name toolchain compiler program)
  list(APPEND lorvink_other_builds ${name})
  set(lorvink_other_builds ${lorvink_other_builds} PARENT_SCOPE)
  set(lorvink_program_${name} ${CMAKE_BINARY_DIR}/${name}/${program} PARENT_SCOPE)
  set(lorvink_suite_options_${name} ${ARGN} PARENT_SCOPE)

  string(MAKE_C_IDENTIFIER "LORVINK_CXX_${name}" cache_name)
  string(TOUPPER ${cache_name} cache_name)
  if(${cache_name} AND NOT EXISTS "${${cache_name}}")
    unset(${cache_name} CACHE)  # removed since it was found
  endif()
  find_program(${cache_name} ${compiler})
  if(${cache_name})
    string(REPLACE "-" "_" target ${name})
    ExternalProject_Add(lorvink_${target}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/${name}
      CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${toolchain}.cmake
        -DCMAKE_BUILD_TYPE=Release
        -DLORVINK_WERROR=${LORVINK_WERROR}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON)
  endif()
  set(lorvink_cross_built ${${cache_name}} PARENT_SCOPE)
endfunction()

if(LORVINK_WINDOWS)
  lorvink_cross_build(windows32 mingw-i686 i686-w64-mingw32-g++ lorvink.exe
                      --windows 32 ${CMAKE_BINARY_DIR}/wine32)
  lorvink_cross_build(windows64 mingw-x86_64 x86_64-w64-mingw32-g++ lorvink.exe
                      --windows 64 ${CMAKE_BINARY_DIR}/wine64)
endif()
# make cross: the Linux builds, or a plain failure naming what is missing.
if(LORVINK_CROSS)
  add_custom_target(cross COMMENT "Cross builds of the Linux tool:")
  foreach(processor IN LISTS LORVINK_CROSS_PROCESSORS)
    lorvink_cross_build(linux-${processor} linux-${processor} ${processor}-linux-gnu-g++ lorvink
                        --emulate ${processor})
    if(lorvink_cross_built)
      add_dependencies(cross lorvink_linux_${processor})
      add_custom_command(TARGET cross POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E echo "  ${lorvink_program_linux-${processor}}"
        VERBATIM)
    else()
      add_custom_command(TARGET cross POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E echo
                "  linux-${processor}: not built, ${processor}-linux-gnu-g++ is missing (Debian package g++-${processor}-linux-gnu)"
        COMMAND ${CMAKE_COMMAND} -E false
        VERBATIM)
    endif()
  endforeach()
endif()
