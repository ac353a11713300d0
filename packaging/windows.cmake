# The Windows package: a zip of the programs, the logo, a README, the log-on script and the
# licences of the libraries built in.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
              ${PROJECT_SOURCE_DIR}/packaging/windows/start-at-logon.cmd
        DESTINATION .)

# The notices, from Debian's copyright files of the header-only libraries and the sources of
# the two built here; the compiler's runtime libraries are linked in too.
set(notices ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
file(WRITE ${notices} "Libraries built into the Hourloom companions for Windows\n")
foreach(entry
    "nlohmann/json;/usr/share/doc/nlohmann-json3-dev/copyright"
    "toml++;/usr/share/doc/libtomlplusplus-dev/copyright"
    "spdlog;/usr/share/doc/libspdlog-dev/copyright"
    "fmt;/usr/share/doc/libfmt-dev/copyright"
    "CLI11;/usr/share/doc/libcli11-dev/copyright"
    "date;/usr/share/doc/libhowardhinnant-date-dev/copyright"
    "Boost (Beast, Asio);/usr/share/doc/libboost1.74-dev/copyright"
    "PCRE2;${HL_WINDOWS_DEPS}/share/doc/pcre2/LICENCE"
    "GCC runtime libraries;/usr/share/doc/gcc-mingw-w64-base/copyright"
    "mingw-w64 runtime and winpthreads;/usr/share/doc/mingw-w64-common/copyright")
  list(GET entry 0 name)
  list(GET entry 1 path)
  if(EXISTS ${path})
    file(READ ${path} text)
  else()
    set(text "(see the ${name} project)\n")
  endif()
  file(APPEND ${notices} "\n\n==== ${name}\n\n${text}")
endforeach()
file(APPEND ${notices} "\n\n==== SQLite\n\nSQLite is in the public domain.\n")
install(FILES ${notices} DESTINATION .)

set(CPACK_PACKAGE_NAME hourloom-companions)
set(CPACK_PACKAGE_VENDOR "Hourloom")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
