# Desktop integration of the window: the menu entry, its AppStream entry, the
# settings files' MIME type (so that a file manager opens KZBWriter.ini with the
# program) and the icon in the sizes the icon theme looks for. Included by app/CMakeLists.txt when the window is
# built.
set(KZB_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
install(FILES ${KZB_PACKAGING_DIR}/kzbwriter.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT writer)
# The AppStream entry through which software centres list the window.
install(FILES ${KZB_PACKAGING_DIR}/invalid.kzbwriter.kzbwriter.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT writer)
install(FILES ${KZB_PACKAGING_DIR}/kzbwriter-settings.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME kzbwriter.xml COMPONENT writer)
foreach(size 16 32 48 64 128 256)
  install(FILES ${KZB_RESOURCES_DIR}/icons/kzbwriter-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME kzbwriter.png COMPONENT writer)
endforeach()
install(FILES ${KZB_RESOURCES_DIR}/icons/kzbwriter.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT writer)
