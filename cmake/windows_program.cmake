# What each Windows program carries besides its code: the logo as its icon (made from
# media/logo/logo.png at build time), a version resource with the project's version, and a
# manifest that makes UTF-8 the process's code page, so that file names, arguments and the
# console's text are UTF-8 like everywhere else.
enable_language(RC)
# Debian's ImageMagick by its own name: a "convert" earlier on the path may be another.
find_program(HL_IMAGE_CONVERT NAMES convert-im6.q16 convert REQUIRED)
set(HL_ICON ${CMAKE_BINARY_DIR}/hourloom.ico)
add_custom_command(OUTPUT ${HL_ICON}
  COMMAND ${HL_IMAGE_CONVERT} ${PROJECT_SOURCE_DIR}/media/logo/logo.png
          -define icon:auto-resize=128,48,32,16 ${HL_ICON}
  DEPENDS ${PROJECT_SOURCE_DIR}/media/logo/logo.png
  COMMENT "Making the programs' icon from the logo")
add_custom_target(hl_icon DEPENDS ${HL_ICON})

# Gives `target` its icon, version resource (with `description`) and manifest.
function(hl_windows_program target description)
  set(HL_PROGRAM ${target})
  set(HL_DESCRIPTION ${description})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest.in
                 ${dir}/program.manifest @ONLY)
  set(HL_MANIFEST ${dir}/program.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${dir}/program.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/program.rc)
  set_source_files_properties(${dir}/program.rc PROPERTIES OBJECT_DEPENDS
                              "${HL_ICON};${HL_MANIFEST}")
  add_dependencies(${target} hl_icon)
endfunction()
