# cmake -DIDENTITY_TOOL=... -DSIGNATURE=... -DTITLE=... -DTEMPLATE=... -DOUT_DIR=... -P make-desktop.cmake
# Writes OUT_DIR/<identity>.desktop and OUT_DIR/desktop-name.txt.
execute_process(COMMAND ${IDENTITY_TOOL} ${SIGNATURE} OUTPUT_VARIABLE APP_IDENTITY
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(APP_TITLE "${TITLE}")
file(GLOB old "${OUT_DIR}/*.desktop")
if(old)
  file(REMOVE ${old})
endif()
configure_file(${TEMPLATE} "${OUT_DIR}/${APP_IDENTITY}.desktop" @ONLY)
file(WRITE "${OUT_DIR}/desktop-name.txt" "${APP_IDENTITY}.desktop\n")
