# Two Debian packages from one build (cpack -G DEB in the build folder): hexwarden, the client,
# and hexwarden-server, the world server with its service, configuration and user.
include(GNUInstallDirs)
set(HW_PACKAGING "${CMAKE_SOURCE_DIR}/packaging")
set(HW_PACKAGE_OUT "${CMAKE_BINARY_DIR}/packaging")

# Man pages and changelogs go compressed, as Debian wants them.
find_program(GZIP gzip REQUIRED)
function(hw_gzip source output)
  add_custom_command(OUTPUT "${output}" COMMAND ${GZIP} -9nc "${source}" > "${output}" DEPENDS "${source}")
  list(APPEND HW_PACKAGE_FILES "${output}")
  set(HW_PACKAGE_FILES "${HW_PACKAGE_FILES}" PARENT_SCOPE)
endfunction()
file(MAKE_DIRECTORY "${HW_PACKAGE_OUT}")
file(WRITE "${HW_PACKAGE_OUT}/changelog"
  "hexwarden (${PROJECT_VERSION}-1) unstable; urgency=medium\n\n"
  "  * Packaged from the project's own build.\n\n"
  " -- Hexwarden developers <hexwarden@example.org>  Tue, 15 Dec 2026 12:00:00 +0000\n")
# The client's copyright names the font compiled into it, with its license in full.
file(READ "${HW_PACKAGING}/copyright" HW_COPYRIGHT)
file(STRINGS "${CMAKE_SOURCE_DIR}/src/assets/OFL.txt" HW_OFL_LINES)
set(HW_OFL "")
foreach(line IN LISTS HW_OFL_LINES)
  if(line STREQUAL "")
    string(APPEND HW_OFL " .\n")
  else()
    string(APPEND HW_OFL " ${line}\n")
  endif()
endforeach()
file(WRITE "${HW_PACKAGE_OUT}/copyright-client"
  "${HW_COPYRIGHT}\nFiles: src/assets/GermaniaOne-Regular.ttf\nCopyright: 2011 John Vargas Beltran\n"
  "License: OFL-1.1\n\nLicense: OFL-1.1\n${HW_OFL}")
hw_gzip("${HW_PACKAGING}/hexwarden-server.1" "${HW_PACKAGE_OUT}/hexwarden-server.1.gz")
hw_gzip("${HW_PACKAGING}/hexwarden.6" "${HW_PACKAGE_OUT}/hexwarden.6.gz")
hw_gzip("${HW_PACKAGE_OUT}/changelog" "${HW_PACKAGE_OUT}/changelog.gz")
add_custom_target(hw_package_files ALL DEPENDS ${HW_PACKAGE_FILES})

install(TARGETS hexwarden RUNTIME DESTINATION games COMPONENT client)
install(FILES "${HW_PACKAGING}/hexwarden.desktop" DESTINATION share/applications COMPONENT client)
install(FILES "${HW_PACKAGING}/hexwarden.svg" DESTINATION share/icons/hicolor/scalable/apps COMPONENT client)
install(FILES "${HW_PACKAGING}/hexwarden.png" DESTINATION share/icons/hicolor/64x64/apps COMPONENT client)
install(FILES "${HW_PACKAGE_OUT}/hexwarden.6.gz" DESTINATION share/man/man6 COMPONENT client)
install(FILES "${HW_PACKAGE_OUT}/copyright-client" DESTINATION share/doc/hexwarden RENAME copyright
        COMPONENT client)
install(FILES "${HW_PACKAGE_OUT}/changelog.gz" DESTINATION share/doc/hexwarden RENAME changelog.Debian.gz
        COMPONENT client)

install(TARGETS hexwarden-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES "${HW_PACKAGING}/hexwarden-server.service" DESTINATION /lib/systemd/system COMPONENT server)
install(FILES "${HW_PACKAGING}/server.conf" DESTINATION /etc/hexwarden COMPONENT server)
install(FILES "${HW_PACKAGE_OUT}/hexwarden-server.1.gz" DESTINATION share/man/man1 COMPONENT server)
install(FILES "${HW_PACKAGING}/copyright" DESTINATION share/doc/hexwarden-server COMPONENT server)
install(FILES "${HW_PACKAGE_OUT}/changelog.gz" DESTINATION share/doc/hexwarden-server RENAME changelog.Debian.gz
        COMPONENT server)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hexwarden)
set(CPACK_PACKAGE_VENDOR "Hexwarden developers")
set(CPACK_PACKAGE_CONTACT "Hexwarden developers <hexwarden@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME hexwarden)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION games)
# SDL opens OpenGL at run time, so the linker sees no need of it.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "libgl1")
# Characters its display font lacks are drawn from these.
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "fonts-dejavu-core, fonts-droid-fallback, fonts-symbola")
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
  "tabletop role-playing campaigns on shared hex-map worlds\nHexwarden is a desktop client for running tabletop role-playing campaigns on\nshared, nested hex-map worlds kept by a hexwarden-server.")
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME hexwarden-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  "${HW_PACKAGING}/deb/postinst;${HW_PACKAGING}/deb/prerm;${HW_PACKAGING}/deb/postrm;${HW_PACKAGING}/deb/conffiles")
set(CPACK_COMPONENT_SERVER_DESCRIPTION
  "world server for Hexwarden campaigns\nThe world server that Hexwarden clients connect to: it keeps the worlds of\ntabletop role-playing campaigns in one SQLite database, runs as a sandboxed\nsystemd service and has commands for backups, moving worlds and accounts.")
include(CPack)
