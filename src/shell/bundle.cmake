# The macOS application bundle of lumbrin-launcher: Info.plist with the bundle identifier and
# version, and the icons, all generated at build time from icon.svg (ImageMagick's `magick`
# renders the PNGs and the .ico, Apple's `iconutil` packs the .icns). Runs once the whole tree
# is configured, because the executable's target is defined after this folder.
if(NOT APPLE)
  return()
endif()

function(lumbrin_shell_bundle source_dir binary_dir)
  if(NOT TARGET lumbrin-launcher)
    message(WARNING "shell: no lumbrin-launcher target to make a bundle of")
    return()
  endif()
  find_program(MAGICK magick REQUIRED)
  find_program(ICONUTIL iconutil REQUIRED)
  set(svg ${source_dir}/icon.svg)
  set(icons ${binary_dir}/icons)
  set(iconset ${binary_dir}/icon.iconset)
  set(outputs ${icons}/32x32.png ${icons}/128x128.png ${icons}/128x128@2x.png ${icons}/icon.ico
              ${icons}/icon.icns)
  set(commands "")
  foreach(size 16 32 128 256 512)
    math(EXPR double "${size} * 2")
    list(APPEND commands
      COMMAND ${MAGICK} -background none -density 300 ${svg} -resize ${size}x${size} ${iconset}/icon_${size}x${size}.png
      COMMAND ${MAGICK} -background none -density 300 ${svg} -resize ${double}x${double} ${iconset}/icon_${size}x${size}@2x.png)
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icons} ${iconset}
    ${commands}
    COMMAND ${CMAKE_COMMAND} -E copy ${iconset}/icon_32x32.png ${icons}/32x32.png
    COMMAND ${CMAKE_COMMAND} -E copy ${iconset}/icon_128x128.png ${icons}/128x128.png
    COMMAND ${CMAKE_COMMAND} -E copy ${iconset}/icon_128x128@2x.png ${icons}/128x128@2x.png
    COMMAND ${MAGICK} -background none -density 300 ${svg} -define icon:auto-resize=256,128,64,48,32,16 ${icons}/icon.ico
    COMMAND ${ICONUTIL} -c icns ${iconset} -o ${icons}/icon.icns
    DEPENDS ${svg}
    COMMENT "Rendering the launcher's icons"
    VERBATIM)

  set(BUNDLE_EXECUTABLE lumbrin-launcher)
  configure_file(${source_dir}/Info.plist.in ${binary_dir}/Info.plist @ONLY)
  target_sources(lumbrin-launcher PRIVATE ${outputs})
  set_source_files_properties(${icons}/icon.icns PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
  set_source_files_properties(${icons}/32x32.png ${icons}/128x128.png ${icons}/128x128@2x.png
    ${icons}/icon.ico PROPERTIES MACOSX_PACKAGE_LOCATION Resources/icons)
  set_target_properties(lumbrin-launcher PROPERTIES
    MACOSX_BUNDLE TRUE
    MACOSX_BUNDLE_INFO_PLIST ${binary_dir}/Info.plist)
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR}
  CALL lumbrin_shell_bundle "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}")
