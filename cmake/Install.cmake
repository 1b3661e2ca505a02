# What `cmake --install` puts under the prefix, and the Debian package CPack
# makes of it (`cpack` in the build folder, or the target `package`):
#
#   bin/murla, bin/murla-workspace-server        the programs (the web UI is inside murla)
#   lib/murla/web-extensions/libmurla-web-process.so  what WebKit loads into murla's web processes
#   share/applications/com.murla.desktop.desktop the launcher
#   share/icons/hicolor/NxN/apps/com.murla.desktop.png
#   share/metainfo/com.murla.desktop.metainfo.xml
#   share/systemd/user/murla-workspace-server.service
#   share/doc/murla/copyright, share/doc/murla/changelog.gz
#
# The launcher and the user unit name the programs by absolute path, written
# at install time for the prefix the install goes to (`--prefix`), so a copy
# under ~/.local starts from the menu whether ~/.local/bin is on the PATH or not.
include(GNUInstallDirs)

set(MURLA_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(MURLA_PACKAGING_BUILD_DIR "${PROJECT_BINARY_DIR}/packaging")

# The icon theme's sizes, scaled from the application icon at build time.
set(MURLA_ICON_THEME_DIR "${MURLA_PACKAGING_BUILD_DIR}/icons")
set(MURLA_ICON_THEME_STAMP "${MURLA_PACKAGING_BUILD_DIR}/icons.stamp")
add_custom_command(
  OUTPUT "${MURLA_ICON_THEME_STAMP}"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${MURLA_ICON_THEME_DIR}"
  COMMAND murla-icon-theme --png "${PROJECT_SOURCE_DIR}/icons/icon.png" --name com.murla.desktop
          --output "${MURLA_ICON_THEME_DIR}"
  COMMAND ${CMAKE_COMMAND} -E touch "${MURLA_ICON_THEME_STAMP}"
  DEPENDS murla-icon-theme "${PROJECT_SOURCE_DIR}/icons/icon.png"
  COMMENT "Scaling the application icon for the icon theme"
  VERBATIM)
add_custom_target(murla_icon_theme ALL DEPENDS "${MURLA_ICON_THEME_STAMP}")

install(TARGETS murla murla-workspace-server RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# Beside bin/, where murla looks for it (platform/gtk/web_view.cpp).
install(TARGETS murla_web_process LIBRARY DESTINATION lib/murla/web-extensions)

# Written when the install runs, with the prefix it installs to, straight
# into place ($DESTDIR honoured), so installs to several prefixes never share
# a file. share/systemd/user is on the user manager's search path under /usr,
# /usr/local and ~/.local alike.
# cmake-lint: disable=W0106
install(CODE "
  set(MURLA_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(murla_share \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
  foreach(murla_entry IN ITEMS
          \"applications/com.murla.desktop.desktop\" \"systemd/user/murla-workspace-server.service\")
    get_filename_component(murla_name \"\${murla_entry}\" NAME)
    message(STATUS \"Installing: \${murla_share}/\${murla_entry}\")
    configure_file(\"${MURLA_PACKAGING_DIR}/\${murla_name}.in\" \"\${murla_share}/\${murla_entry}\" @ONLY)
    file(CHMOD \"\${murla_share}/\${murla_entry}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${murla_share}/\${murla_entry}\")
  endforeach()
")
install(FILES "${MURLA_PACKAGING_DIR}/com.murla.desktop.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# The package's copyright and changelog where Debian keeps them. The
# changelog is written for the version declared at the top, dated at
# configure time (SOURCE_DATE_EPOCH where set), and compressed as Debian
# compresses it: gzip -9 without the file's name and time.
string(TIMESTAMP MURLA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(CPACK_PACKAGE_CONTACT "The Murla developers <murla@murla.invalid>")
configure_file("${MURLA_PACKAGING_DIR}/changelog.in" "${MURLA_PACKAGING_BUILD_DIR}/changelog" @ONLY)
find_program(MURLA_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT "${MURLA_PACKAGING_BUILD_DIR}/changelog.gz"
  COMMAND "${MURLA_GZIP}" -9 -n -f -k "${MURLA_PACKAGING_BUILD_DIR}/changelog"
  DEPENDS "${MURLA_PACKAGING_BUILD_DIR}/changelog"
  COMMENT "Compressing the package's changelog"
  VERBATIM)
add_custom_target(murla_package_docs ALL DEPENDS "${MURLA_PACKAGING_BUILD_DIR}/changelog.gz")
install(FILES "${MURLA_PACKAGING_DIR}/copyright" "${MURLA_PACKAGING_BUILD_DIR}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/murla")
install(DIRECTORY "${MURLA_ICON_THEME_DIR}/" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")

# The Debian package. Its dependencies are the shared libraries the two
# programs link (found by dpkg-shlibdeps) and the few runtime pieces they
# load by other means: the recogniser's English model, a GStreamer source for
# the microphone and (recommended) a Secret Service keyring and a font for
# the interface's Chinese.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME murla)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Murla developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "voice input for every application")
set(CPACK_PACKAGE_DESCRIPTION
    "Press the trigger key in any application, speak, and the recognised text is\ninserted where you were typing. Comes with a loopback workspace server that\nrecognises speech with PocketSphinx.")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The install step then sees the package's own prefix (/usr), which the
# launcher and the unit are written with.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pocketsphinx-en-us, gstreamer1.0-pulseaudio | gstreamer1.0-pipewire")
# bubblewrap and xdg-dbus-proxy: the sandbox of the web processes, which
# Murla turns on where they run. The interface is in Chinese: a font with
# its characters, where the desktop has none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gnome-keyring, bubblewrap, xdg-dbus-proxy, fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
