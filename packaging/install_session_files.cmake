# Run at install time: writes the systemd user units, the XDG autostart entries and hl-notify's
# application entry with the paths of the prefix being installed to, which may differ from the
# configured one.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconfdir "/etc")
else()
  set(sysconfdir "${CMAKE_INSTALL_PREFIX}/etc")
endif()
set(BINDIR "${CMAKE_INSTALL_PREFIX}/${HL_INSTALL_BINDIR}")
set(DATADIR "${CMAKE_INSTALL_PREFIX}/${HL_INSTALL_DATADIR}")
set(staging "${HL_PACKAGING_BINARY_DIR}/session-files")
file(REMOVE_RECURSE "${staging}")
set(units)
set(entries)
foreach(program ${HL_SESSION_PROGRAMS})
  configure_file("${HL_PACKAGING_SOURCE_DIR}/${program}.service.in"
                 "${staging}/units/${program}.service" @ONLY)
  configure_file("${HL_PACKAGING_SOURCE_DIR}/${program}.desktop.in"
                 "${staging}/autostart/${program}.desktop" @ONLY)
  list(APPEND units "${staging}/units/${program}.service")
  list(APPEND entries "${staging}/autostart/${program}.desktop")
endforeach()
configure_file("${HL_PACKAGING_SOURCE_DIR}/applications/hl-notify.desktop.in"
               "${staging}/applications/hl-notify.desktop" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user" TYPE FILE FILES ${units})
file(INSTALL DESTINATION "${sysconfdir}/xdg/autostart" TYPE FILE FILES ${entries})
file(INSTALL DESTINATION "${DATADIR}/applications" TYPE FILE
     FILES ${staging}/applications/hl-notify.desktop)
