# Installing the client the Linux way, and its Debian package (cpack -G DEB, or the "deb" package
# preset): the program, a desktop entry and AppStream metadata named after the application
# identifier, and the icons in the hicolor theme.
include(GNUInstallDirs)

file(READ ${config_file} cfg)
foreach(item productName version identifier description publisher homepage)
  string(JSON ${item} GET "${cfg}" ${item})
endforeach()
set(exe_name ${CMAKE_INSTALL_PREFIX}/games/duvarel)
string(TIMESTAMP release_date "%Y-%m-%d" UTC)  # honours SOURCE_DATE_EPOCH
configure_file(${CMAKE_SOURCE_DIR}/shell/linux/desktop.in ${gen}/${identifier}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/shell/linux/metainfo.xml.in ${gen}/${identifier}.metainfo.xml @ONLY)

# A game's program lives in games/, as Debian's policy for the games section asks.
install(TARGETS duvarel RUNTIME DESTINATION games)
install(TARGETS duvarel-navigation-guard LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/duvarel/web-process)
install(TARGETS duvarel-network-guard LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/duvarel/web-process)
install(FILES ${gen}/${identifier}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${gen}/${identifier}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(icon 16x16 24x24 32x32 48x48 64x64 128x128 128x128@2x)
  set(size ${icon})
  if(icon STREQUAL "128x128@2x")
    set(size 256x256)
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/shell/icons/${icon}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${identifier}.png)
endforeach()

# The studio's apt repository: a deb822 source naming its own keyring (the configuration's
# updater.aptRepository, and updater.aptKey, an armored public key beside the configuration file),
# so apt updates the client with the rest of the system. Debian's rules keep sources out of a
# package's files: the maintainer scripts write the source and take it away.
string(JSON apt_repository ERROR_VARIABLE no_repository GET "${cfg}" updater aptRepository)
string(JSON apt_key ERROR_VARIABLE no_key GET "${cfg}" updater aptKey)
set(package_extra)
if(DUVAREL_PACKAGE_KIND STREQUAL "deb" AND NOT no_repository AND NOT no_key)
  get_filename_component(config_dir ${config_file} DIRECTORY)
  get_filename_component(apt_key ${apt_key} ABSOLUTE BASE_DIR ${config_dir})
  set(apt_keyring ${CMAKE_INSTALL_FULL_DATADIR}/keyrings/duvarel-archive-keyring.gpg)
  set(apt_source /etc/apt/sources.list.d/duvarel.sources)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE apt_architecture
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(apt_source_text "Types: deb\nURIs: ${apt_repository}\nSuites: stable\nComponents: main\n\
Architectures: ${apt_architecture}\nSigned-By: ${apt_keyring}\n")
  file(MAKE_DIRECTORY ${gen}/debian)
  configure_file(${CMAKE_SOURCE_DIR}/shell/linux/postinst.in ${gen}/debian/postinst @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  configure_file(${CMAKE_SOURCE_DIR}/shell/linux/postrm.in ${gen}/debian/postrm @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${gen}/debian/postinst;${gen}/debian/postrm")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # gpg wants a home even to dearmor: a private one in the build tree.
  add_custom_command(OUTPUT ${gen}/duvarel-archive-keyring.gpg
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}/gnupg
                     COMMAND chmod 700 ${gen}/gnupg
                     COMMAND gpg --homedir ${gen}/gnupg --batch --yes --dearmor -o ${gen}/duvarel-archive-keyring.gpg ${apt_key}
                     DEPENDS ${apt_key})
  list(APPEND package_extra ${gen}/duvarel-archive-keyring.gpg)
  install(FILES ${gen}/duvarel-archive-keyring.gpg DESTINATION ${CMAKE_INSTALL_DATADIR}/keyrings)
  # "Atualizar agora" through apt asks for the password with the client's own words (pkexec picks
  # the action by the program's path and its first argument).
  set(polkit_action ${identifier}.apt-upgrade)
  configure_file(${CMAKE_SOURCE_DIR}/shell/linux/apt-upgrade.policy.in ${gen}/${polkit_action}.policy @ONLY)
  install(FILES ${gen}/${polkit_action}.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
endif()

# Debian wants the copyright and a compressed changelog in the package's documentation folder.
set(changelog ${gen}/changelog)
file(WRITE ${changelog} "duvarel (${version}) stable; urgency=medium\n\n  * Release ${version}.\n\n -- ${publisher} <suporte@duvarel.com>  Thu, 01 Jan 1970 00:00:00 +0000\n")
add_custom_command(OUTPUT ${changelog}.gz COMMAND gzip -9nkf ${changelog} DEPENDS ${changelog})
set(manual ${gen}/duvarel.6)
add_custom_command(OUTPUT ${manual}.gz COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/shell/linux/duvarel.6 ${manual}
                   COMMAND gzip -9nf ${manual} DEPENDS ${CMAKE_SOURCE_DIR}/shell/linux/duvarel.6)
add_custom_target(debian_changelog ALL DEPENDS ${changelog}.gz ${manual}.gz ${package_extra})
install(FILES ${manual}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${changelog}.gz ${CMAKE_SOURCE_DIR}/shell/linux/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/duvarel)

set(CPACK_PACKAGE_NAME duvarel)
set(CPACK_PACKAGE_VERSION ${version})
set(CPACK_PACKAGE_VENDOR ${publisher})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${description}")
set(CPACK_PACKAGE_CONTACT "${publisher} <suporte@duvarel.com>")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
# The package installs under the prefix this tree was configured with, the one the desktop entry
# and the program's web-process folder name (cpack's own default for .deb would be /usr whatever
# the tree says).
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${homepage})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "O jogo Duvarel numa janela propria: o cliente abre o jogo, tenta de novo\nsozinho quando o servidor nao responde, lembra a janela e se atualiza com\npacotes assinados.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # dependencies computed by dpkg-shlibdeps
# The media a game ships, decoded by GStreamer in the page's process (the engine's own dependencies
# bring none of these but MP3): AV1 (aom), AAC (faad) and H.264 (OpenH264) from the "bad" plugins,
# and libav's decoders for AAC, H.264 and the many other forms of them files come in.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-libav, gstreamer1.0-plugins-bad")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec | policykit-1, xdg-utils")
include(CPack)
