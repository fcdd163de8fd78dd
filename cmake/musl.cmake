# The toolchain settings that link the shipped Linux tool statically against
# musl, with the compiler's own C++ headers over musl's C headers and nothing
# of the C++ run-time library. A run of the tool is almost all process
# start-up, and musl's start-up is a fraction of glibc's (bench/README.md).
#
# Everything else in the build (unit tests, fuzz targets, the sanitizer
# build) keeps glibc: GoogleTest and the sanitizer run-times need it.
#
# lorvink_link_with_musl(TARGET) applies the settings to TARGET, whose
# sources must be compiled for it alone, and with -fno-exceptions -fno-rtti
# (lorvink_add_tool sets them): nothing of the C++ run-time library is
# linked, so nothing may need its exception or type-information support. LORVINK_MUSL_LIBC says whether
# musl was found for this processor (Debian's musl-dev).

set(musl_triplet ${CMAKE_SYSTEM_PROCESSOR}-linux-musl)
# Debian's musl-dev puts the headers and the libraries under the triplet.
set(musl_include_dir /usr/include/${musl_triplet})
set(musl_lib_dir /usr/lib/${musl_triplet})
if(EXISTS ${musl_lib_dir}/libc.a AND EXISTS ${musl_include_dir}/stdio.h)
  set(LORVINK_MUSL_LIBC ${musl_lib_dir}/libc.a)
else()
  set(LORVINK_MUSL_LIBC "")
endif()

function(lorvink_link_with_musl target)
  # The compiler's C++ header folders (libstdc++'s, and its target folder),
  # as CMake found them; not the compiler's C folder nor /usr/include, which
  # hold glibc's headers.
  set(cxx_header_dirs "")
  foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    if(dir MATCHES "/c\\+\\+/")
      list(APPEND cxx_header_dirs "SHELL:-isystem ${dir}")  # SHELL: keeps each -isystem with its folder
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtbeginT.o
                  OUTPUT_VARIABLE crtbegin OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtend.o
                  OUTPUT_VARIABLE crtend OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)

  target_compile_options(${target} PRIVATE
    # No default header folders at all: glibc's C headers must not be seen.
    -nostdinc
    # The C++ headers first, as they include the C headers after them
    # (<cstring> includes <string.h> by #include_next).
    ${cxx_header_dirs}
    # Then musl's C headers, which also bring stddef.h and stdarg.h.
    "SHELL:-isystem ${musl_include_dir}"
    # Debian's C++ headers are configured for glibc and test its version
    # with this macro; musl has none, and no glibc-only path is wanted.
    "-D__GLIBC_PREREQ(major,minor)=0")
  target_link_options(${target} PRIVATE
    # No default start files or libraries: they are glibc's, and the
    # compiler driver would add libstdc++ and libgcc_eh.
    -static -nostdlib
    # musl's own start-up, around the compiler's static constructors frame
    # (crtbeginT.o is the one for static programs). These come before the
    # tool's objects.
    ${musl_lib_dir}/crt1.o ${musl_lib_dir}/crti.o ${crtbegin}
    # A map of what the link took from each archive, for the tool_link test.
    -Wl,-Map=${CMAKE_BINARY_DIR}/${target}.map)
  target_link_libraries(${target} PRIVATE
    # After the objects: musl's C library, the compiler's helper routines
    # (nothing of the C++ run-time library), and the closing start files.
    ${LORVINK_MUSL_LIBC} ${libgcc} ${crtend} ${musl_lib_dir}/crtn.o)
endfunction()
