# Cross-builds the tool for macOS with Zig's clang, whose `zig c++` carries
# macOS's C headers and libSystem's link stubs (Debian has no macOS
# toolchain). Set LORVINK_ZIG (the zig executable) and LORVINK_MACOS_ARCH
# (aarch64 or x86_64); one build folder makes one slice, and
# cmake/cross-builds.cmake joins the two into a universal binary.
#
# The compilers are Zig's, through wrappers (zig-wrappers.cmake). The tool
# is compiled with no sanitizer checks (zig builds them in by default, and
# they need C++ type information) and linked by `zig cc`, so libc++ is
# never linked: the tool needs nothing of the C++ run-time library.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR ${LORVINK_MACOS_ARCH})
set(CMAKE_OSX_DEPLOYMENT_TARGET "")  # the target below says 11.0
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LORVINK_ZIG LORVINK_MACOS_ARCH LORVINK_ZIG_CACHE)

include(${CMAKE_CURRENT_LIST_DIR}/zig-wrappers.cmake)
lorvink_zig_compilers(${LORVINK_MACOS_ARCH}-macos.11.0)
set(wrappers ${lorvink_zig_wrappers})
set(CMAKE_CXX_FLAGS_INIT "-fno-sanitize=all")
# Linked as C, so the driver adds no C++ library. Stripped as it is linked
# (-s): the debug map would name the object files by their paths in the
# build folder, and strip run afterwards would break the signature. The
# same output name in every build, and a UUID from the contents: the arm64
# slice's ad-hoc code signature holds both.
set(CMAKE_CXX_LINK_EXECUTABLE
    "${wrappers}/zig-cc <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -s -Wl,--build-id=md5 <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Nothing here installs libraries; said outright, as the compiler checks
# above cannot tell GNUInstallDirs the target's word size through Zig.
set(CMAKE_INSTALL_LIBDIR lib)
