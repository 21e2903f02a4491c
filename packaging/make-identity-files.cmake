# cmake -DIDENTITY_TOOL=... -DSIGNATURE=... -DTITLE=... -DSOURCE_DIR=... -DDEBIAN_DIR=...
#       -DICON_DIR=... -DICON_SIZES=... -DOUT_DIR=... -P make-identity-files.cmake
# Writes the files that carry the program's desktop identity, each named by
# it or naming it, under OUT_DIR:
#   applications/<identity>.desktop    the desktop entry
#   metainfo/<identity>.metainfo.xml   the AppStream description
#   icons/hicolor/scalable/apps/<identity>.svg, icons/hicolor/<size>x<size>/apps/<identity>.png
#                                      the icon (the PNGs from ICON_DIR/<size>.png)
#   man1/gl-vo.1.gz                    the manual page
#   doc/changelog.gz                   the package's changelog
# and OUT_DIR/identity.txt.
execute_process(COMMAND ${IDENTITY_TOOL} ${SIGNATURE} OUTPUT_VARIABLE APP_IDENTITY
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(APP_TITLE "${TITLE}")
file(REMOVE_RECURSE "${OUT_DIR}")
configure_file("${SOURCE_DIR}/desktop.in" "${OUT_DIR}/applications/${APP_IDENTITY}.desktop" @ONLY)
configure_file("${SOURCE_DIR}/metainfo.xml.in" "${OUT_DIR}/metainfo/${APP_IDENTITY}.metainfo.xml" @ONLY)
configure_file("${SOURCE_DIR}/gl-vo.1.in" "${OUT_DIR}/gl-vo.1" @ONLY)
configure_file("${SOURCE_DIR}/gl-vo.svg" "${OUT_DIR}/icons/hicolor/scalable/apps/${APP_IDENTITY}.svg" COPYONLY)
foreach(size IN LISTS ICON_SIZES)
  configure_file("${ICON_DIR}/${size}.png" "${OUT_DIR}/icons/hicolor/${size}x${size}/apps/${APP_IDENTITY}.png" COPYONLY)
endforeach()

# Compressed as Debian ships them: at the best ratio, with no name or time
# stamp in the header, so that a rebuild gives the same bytes.
function(compress in out)
  get_filename_component(dir "${out}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  execute_process(COMMAND gzip -9 -n -c "${in}" OUTPUT_FILE "${out}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()
compress("${OUT_DIR}/gl-vo.1" "${OUT_DIR}/man1/gl-vo.1.gz")
compress("${DEBIAN_DIR}/changelog" "${OUT_DIR}/doc/changelog.gz")
file(REMOVE "${OUT_DIR}/gl-vo.1")
file(WRITE "${OUT_DIR}/identity.txt" "${APP_IDENTITY}\n")
