# The Windows package: the programs, the launcher that starts them without a console window,
# the logo, a README, the log-on script, the project's licence and those of the libraries
# built in. A zip through CPack; the setup program is made from the same files by
# scripts/build_windows.sh (packaging/windows/setup.nsi).
add_executable(hl-launch WIN32 ${PROJECT_SOURCE_DIR}/packaging/windows/launcher.cpp)
target_link_options(hl-launch PRIVATE -municode)
hl_windows_program(hl-launch "Hourloom launcher")
install(TARGETS hl-launch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The setup's uninstaller as its users call it, waiting for the uninstall (setup.nsi).
add_executable(hl-uninstall WIN32 ${PROJECT_SOURCE_DIR}/packaging/windows/uninstall.cpp)
target_link_options(hl-uninstall PRIVATE -municode)
set_target_properties(hl-uninstall PROPERTIES OUTPUT_NAME uninstall)
hl_windows_program(hl-uninstall "Hourloom companions uninstaller")
install(TARGETS hl-uninstall RUNTIME DESTINATION share/hourloom/setup)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
              ${PROJECT_SOURCE_DIR}/packaging/windows/start-at-logon.cmd
              ${HL_ICON}
        DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

# Each library's copyright lines and licence text once, from Debian's copyright files of the
# header-only libraries and the runtime, and PCRE2's own licence (built here from its source).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(notices ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
set(doc /usr/share/doc)
add_custom_command(OUTPUT ${notices}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/packaging/windows/notices.py ${notices}
    "nlohmann/json=${doc}/nlohmann-json3-dev/copyright"
    "toml++=${doc}/libtomlplusplus-dev/copyright"
    "spdlog=${doc}/libspdlog-dev/copyright"
    "fmt=${doc}/libfmt-dev/copyright"
    "CLI11=${doc}/libcli11-dev/copyright"
    "date=${doc}/libhowardhinnant-date-dev/copyright"
    "Boost (Beast, Asio)=${doc}/libboost1.74-dev/copyright"
    "PCRE2=${HL_WINDOWS_DEPS}/share/doc/pcre2/LICENCE:raw"
    "SQLite=:text=SQLite is in the public domain."
    "mingw-w64 runtime=${doc}/mingw-w64-common/copyright"
    "winpthreads=${doc}/mingw-w64-common/copyright:mingw-w64-libraries/winpthreads/*"
    "GCC runtime libraries=:text=libgcc and libstdc++ are under the GNU General Public License, version 3, with the GCC Runtime Library Exception, which puts no conditions on programs built with them."
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/windows/notices.py
  COMMENT "Writing the third-party notices" VERBATIM)
add_custom_target(hl_notices ALL DEPENDS ${notices})
install(FILES ${notices} DESTINATION .)

set(CPACK_PACKAGE_NAME hourloom-companions)
set(CPACK_PACKAGE_VENDOR "Hourloom")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
