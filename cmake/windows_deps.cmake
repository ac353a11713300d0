# The libraries of a Windows build, as targets of the names the Linux build finds: the
# header-only ones from Debian's include tree, SQLite and PCRE2 as static libraries that
# scripts/build_windows.sh builds into HL_WINDOWS_DEPS, GoogleTest from its Debian sources.
set(HL_WINDOWS_DEPS "$ENV{HOME}/.cache/hourloom-windows-deps" CACHE PATH
    "Folder of the Windows dependencies (see scripts/build_windows.sh)")
set(_headers ${HL_WINDOWS_DEPS}/headers)
if(NOT EXISTS ${_headers} OR NOT EXISTS ${HL_WINDOWS_DEPS}/lib/libsqlite3.a)
  message(FATAL_ERROR "No Windows dependencies in ${HL_WINDOWS_DEPS}: run scripts/build_windows.sh")
endif()

function(_hl_header_target name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${_headers})
  target_compile_definitions(${name} INTERFACE ${ARGN})
endfunction()
_hl_header_target(nlohmann_json::nlohmann_json)
_hl_header_target(tomlplusplus::tomlplusplus)
_hl_header_target(fmt::fmt FMT_HEADER_ONLY)
# Log files by their UTF-16 names: a profile folder outside the ANSI code page works.
_hl_header_target(spdlog::spdlog SPDLOG_HEADER_ONLY FMT_HEADER_ONLY SPDLOG_WCHAR_FILENAMES)
_hl_header_target(CLI11::CLI11)
_hl_header_target(date::date)
_hl_header_target(Boost::headers)
# The whole header of the stand-in server's HTTP library, from its Debian source package.
_hl_header_target(PkgConfig::HTTPLIB)
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)

add_library(SQLite::SQLite3 STATIC IMPORTED GLOBAL)
set_target_properties(SQLite::SQLite3 PROPERTIES
  IMPORTED_LOCATION ${HL_WINDOWS_DEPS}/lib/libsqlite3.a
  INTERFACE_INCLUDE_DIRECTORIES ${HL_WINDOWS_DEPS}/include)
add_library(PkgConfig::PCRE2 STATIC IMPORTED GLOBAL)
set_target_properties(PkgConfig::PCRE2 PROPERTIES
  IMPORTED_LOCATION ${HL_WINDOWS_DEPS}/lib/libpcre2-8.a
  INTERFACE_INCLUDE_DIRECTORIES ${HL_WINDOWS_DEPS}/include
  INTERFACE_COMPILE_DEFINITIONS PCRE2_STATIC)

# Windows 10 and later: the APIs of that version may be used.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN)

if(HL_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its own build defines GTest::gtest and GTest::gmock.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
