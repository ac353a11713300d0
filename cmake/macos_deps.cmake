# The libraries of a macOS cross build, as targets of the names the Linux build finds: the
# header-only ones from Debian's include tree, SQLite and PCRE2 as static libraries that
# scripts/build_macos.sh builds into HL_MACOS_DEPS/<arch>, GoogleTest from its Debian sources,
# and the frameworks through declarations and link stubs of our own (cmake/macos).
set(_prefix ${HL_MACOS_DEPS}/${HL_MACOS_ARCH})
set(_headers ${HL_MACOS_DEPS}/headers)
if(NOT EXISTS ${_headers} OR NOT EXISTS ${_prefix}/lib/libsqlite3.a)
  message(FATAL_ERROR "No macOS dependencies in ${_prefix}: run scripts/build_macos.sh")
endif()

function(_hl_header_target name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${_headers})
  target_compile_definitions(${name} INTERFACE ${ARGN})
endfunction()
_hl_header_target(nlohmann_json::nlohmann_json)
_hl_header_target(tomlplusplus::tomlplusplus)
_hl_header_target(fmt::fmt FMT_HEADER_ONLY)
_hl_header_target(spdlog::spdlog SPDLOG_HEADER_ONLY FMT_HEADER_ONLY)
_hl_header_target(CLI11::CLI11)
_hl_header_target(date::date)
# Boost 1.74's Asio takes std::result_of, which libc++ drops in C++20, unless told otherwise.
_hl_header_target(Boost::headers BOOST_ASIO_HAS_STD_INVOKE_RESULT=1)
_hl_header_target(PkgConfig::HTTPLIB)

add_library(SQLite::SQLite3 STATIC IMPORTED GLOBAL)
set_target_properties(SQLite::SQLite3 PROPERTIES
  IMPORTED_LOCATION ${_prefix}/lib/libsqlite3.a
  INTERFACE_INCLUDE_DIRECTORIES ${_prefix}/include)
add_library(PkgConfig::PCRE2 STATIC IMPORTED GLOBAL)
set_target_properties(PkgConfig::PCRE2 PROPERTIES
  IMPORTED_LOCATION ${_prefix}/lib/libpcre2-8.a
  INTERFACE_INCLUDE_DIRECTORIES ${_prefix}/include
  INTERFACE_COMPILE_DEFINITIONS PCRE2_STATIC)

# The frameworks and the Objective-C runtime: our declarations, and stubs that bind each symbol
# to the library a Mac loads it from.
set(_macos ${PROJECT_SOURCE_DIR}/cmake/macos)
add_library(hl_macos_frameworks INTERFACE)
target_include_directories(hl_macos_frameworks SYSTEM INTERFACE ${_macos}/include)
target_link_options(hl_macos_frameworks INTERFACE -F${_macos}/stubs -L${_macos}/stubs/usr/lib)
add_library(Apple::CoreFoundation INTERFACE IMPORTED GLOBAL)
target_link_libraries(Apple::CoreFoundation INTERFACE hl_macos_frameworks
  "-framework CoreFoundation")
add_library(Apple::ApplicationServices INTERFACE IMPORTED GLOBAL)
target_link_libraries(Apple::ApplicationServices INTERFACE hl_macos_frameworks
  Apple::CoreFoundation "-framework ApplicationServices")
add_library(Apple::objc INTERFACE IMPORTED GLOBAL)
target_link_libraries(Apple::objc INTERFACE hl_macos_frameworks objc)

if(HL_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its own build defines GTest::gtest and GTest::gmock.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
