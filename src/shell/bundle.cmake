# The macOS application bundle of a launcher executable: Info.plist with the bundle identifier,
# version and oldest macOS, and the icons, generated at build time from icon.svg (ImageMagick's
# `magick` renders the PNGs and the .ico, Apple's `iconutil` packs the .icns).
#
# Call it from the directory that defines the executable: source file properties such as
# MACOSX_PACKAGE_LOCATION, and the rule that renders the icons, belong to that directory and are
# not seen by a target of another one.
function(lumbrin_shell_bundle target)
  find_program(MAGICK magick REQUIRED)
  find_program(ICONUTIL iconutil REQUIRED)
  set(source_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(binary_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-bundle)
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
    COMMENT "Rendering the icons of ${target}"
    VERBATIM)

  get_target_property(BUNDLE_EXECUTABLE ${target} OUTPUT_NAME)
  if(NOT BUNDLE_EXECUTABLE)
    set(BUNDLE_EXECUTABLE ${target})
  endif()
  set(MINIMUM_SYSTEM_VERSION ${CMAKE_OSX_DEPLOYMENT_TARGET})
  configure_file(${source_dir}/Info.plist.in ${binary_dir}/Info.plist @ONLY)
  target_sources(${target} PRIVATE ${outputs})
  set_source_files_properties(${icons}/icon.icns PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
  set_source_files_properties(${icons}/32x32.png ${icons}/128x128.png ${icons}/128x128@2x.png
    ${icons}/icon.ico PROPERTIES MACOSX_PACKAGE_LOCATION Resources/icons)
  set_target_properties(${target} PROPERTIES
    MACOSX_BUNDLE TRUE
    MACOSX_BUNDLE_INFO_PLIST ${binary_dir}/Info.plist
    # Libraries that are not part of macOS travel inside the bundle (tools/release/macos).
    BUILD_RPATH @executable_path/../Frameworks
    INSTALL_RPATH @executable_path/../Frameworks)
endfunction()
