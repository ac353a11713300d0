# Cross-compiling for macOS with Zig's clang, for one architecture (HL_MACOS_ARCH: x86_64 or
# arm64). The compiler wrappers and the dependencies are made by scripts/build_macos.sh in
# HL_MACOS_DEPS/<arch>. No Apple SDK: the system's headers are Zig's, and the frameworks' are
# declarations of our own in cmake/macos, linked against stubs of our own.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR ${HL_MACOS_ARCH})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HL_MACOS_ARCH HL_MACOS_DEPS)
set(_tools ${HL_MACOS_DEPS}/${HL_MACOS_ARCH}/bin)
set(CMAKE_C_COMPILER ${_tools}/cc)
set(CMAKE_CXX_COMPILER ${_tools}/c++)
set(CMAKE_AR ${_tools}/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_tools}/ranlib CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL llvm-install-name-tool-14 CACHE FILEPATH "")
# Zig picks the SDK and the architecture from its target; CMake must not add its own.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")
set(CMAKE_FIND_ROOT_PATH ${HL_MACOS_DEPS}/${HL_MACOS_ARCH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Mach-O test programs cannot run here: their tests are listed when run, not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
