# The Debian packages (VELKO_PACKAGE=deb; scripts/package.sh): laid out as
# Debian's own are, in /usr, built by CPack's DEB generator, one package per
# component:
#   velko-push-server  the headless server as a systemd service, and velko-sim
#   velkopushserver    the Qt window with its desktop entry and icon
set(VELKO_PACKAGE_VERSION "${PROJECT_VERSION}.0" CACHE STRING "The packages' upstream version")
set(VELKO_PACKAGE_RELEASE "1" CACHE STRING "The packages' Debian revision (an upgrade needs a higher one)")
set(VELKO_DEB ${CMAKE_CURRENT_LIST_DIR}/debian)
set(VELKO_DEB_MAINTAINER "VelkoPushServer developers <velkopushserver@velko.invalid>")
set(VELKO_DEB_VERSION "${VELKO_PACKAGE_VERSION}-${VELKO_PACKAGE_RELEASE}")

# Debian keeps changelogs and manual pages compressed, without a time stamp.
set(VELKO_DEB_STAGE ${CMAKE_BINARY_DIR}/debian)
configure_file(${VELKO_DEB}/changelog.in ${VELKO_DEB_STAGE}/changelog.Debian @ONLY)
foreach(page velko-push-server.1 velko-sim.1 VelkoPushServer.1)
    configure_file(${VELKO_DEB}/${page} ${VELKO_DEB_STAGE}/${page} COPYONLY)
endforeach()
execute_process(COMMAND gzip -9nf changelog.Debian velko-push-server.1 velko-sim.1 VelkoPushServer.1
                WORKING_DIRECTORY ${VELKO_DEB_STAGE} COMMAND_ERROR_IS_FATAL ANY)

# Each package's copyright and changelog, as /usr/share/doc/PACKAGE/ holds them.
function(velko_deb_docs package component)
    install(FILES ${VELKO_DEB}/copyright ${VELKO_DEB_STAGE}/changelog.Debian.gz
            DESTINATION share/doc/${package} COMPONENT ${component})
endfunction()

install(TARGETS velko-push-server velko-sim RUNTIME DESTINATION bin COMPONENT server)
install(FILES ${VELKO_DEB}/velko-push-server.service DESTINATION lib/systemd/system
        COMPONENT server)
install(FILES ${VELKO_DEB}/velko-push-server.sysusers DESTINATION lib/sysusers.d
        RENAME velko-push-server.conf COMPONENT server)
install(FILES ${VELKO_DEB}/velko-push-server.default DESTINATION /etc/default
        RENAME velko-push-server COMPONENT server)
install(FILES ${VELKO_DEB_STAGE}/velko-push-server.1.gz ${VELKO_DEB_STAGE}/velko-sim.1.gz
        DESTINATION share/man/man1 COMPONENT server)
velko_deb_docs(velko-push-server server)
set(VELKO_DEB_COMPONENTS server)

if(TARGET VelkoPushServer)
    install(TARGETS VelkoPushServer RUNTIME DESTINATION bin COMPONENT window)
    install(FILES ${VELKO_DEB}/VelkoPushServer.desktop DESTINATION share/applications
            COMPONENT window)
    foreach(size 16 24 32 48)
        install(FILES app/resources/icon_${size}.png
                DESTINATION share/icons/hicolor/${size}x${size}/apps
                RENAME VelkoPushServer.png COMPONENT window)
    endforeach()
    install(FILES ${VELKO_DEB_STAGE}/VelkoPushServer.1.gz DESTINATION share/man/man1 COMPONENT window)
    velko_deb_docs(velkopushserver window)
    list(APPEND VELKO_DEB_COMPONENTS window)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${VELKO_DEB_COMPONENTS})
# The default file's destination is absolute: staged (DESTDIR), never the
# build host's /etc; everything else under /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_VERSION ${VELKO_PACKAGE_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELKO_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE velkopushserver)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELKO_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME velko-push-server)
# systemd-sysusers makes its user; deb-systemd-helper comes with the system.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "systemd | systemd-standalone-sysusers")
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "UDP push server for Velko controllers, as a systemd service
Answers every Velko programmable controller that pushes a frame to UDP port
8442 with one write-data request (value 1 at controller address 1047) and
waits for its ACK or NAK, without a window. Installed as the systemd service
velko-push-server (Type=notify, watchdog, restarted on failure) running as a
user of its own; options in /etc/default/velko-push-server, log lines in the
journal and in /var/log/velko-push-server/. Also holds velko-sim, a
controller simulator for checking a server.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${VELKO_DEB}/velko-push-server/postinst ${VELKO_DEB}/velko-push-server/prerm
    ${VELKO_DEB}/velko-push-server/postrm ${VELKO_DEB}/velko-push-server/conffiles)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME velkopushserver)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION net)
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
    "UDP push server for Velko controllers, with a window
Answers every Velko programmable controller that pushes a frame to UDP port
8442 with one write-data request (value 1 at controller address 1047) and
shows the server's status, the connection count, the last connection and
every device seen. The operator picks the adapter and port and may switch on
a communication log, kept in the user's own folder
(~/.local/state/VelkoPushServer/).")
include(CPack)
