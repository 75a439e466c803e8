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

# Debian wants the copyright and a compressed changelog in the package's documentation folder.
set(changelog ${gen}/changelog)
file(WRITE ${changelog} "duvarel (${version}) stable; urgency=medium\n\n  * Release ${version}.\n\n -- ${publisher} <suporte@duvarel.com>  Thu, 01 Jan 1970 00:00:00 +0000\n")
add_custom_command(OUTPUT ${changelog}.gz COMMAND gzip -9nkf ${changelog} DEPENDS ${changelog})
set(manual ${gen}/duvarel.6)
add_custom_command(OUTPUT ${manual}.gz COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/shell/linux/duvarel.6 ${manual}
                   COMMAND gzip -9nf ${manual} DEPENDS ${CMAKE_SOURCE_DIR}/shell/linux/duvarel.6)
add_custom_target(debian_changelog ALL DEPENDS ${changelog}.gz ${manual}.gz)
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
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec | policykit-1, xdg-utils")
include(CPack)
