# The Windows client: the Win32 shell over the same core and updater, its resources, WebView2's
# loader beside it, and a test build of the same shell over a stand-in web view.
file(READ ${config_file} config_text)
foreach(key productName version publisher description)
  string(JSON value GET "${config_text}" ${key})
  set(cfg_${key} "${value}")
endforeach()
set(product "${cfg_productName}")
set(version "${cfg_version}")
set(publisher "${cfg_publisher}")
set(description "${cfg_description}")
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" _ "${version}")
set(win_version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
set(win_version_commas "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
set(icon ${CMAKE_SOURCE_DIR}/shell/icons/icon.ico)
set(manifest ${gen}/duvarel.manifest)
configure_file(${CMAKE_SOURCE_DIR}/shell/windows/duvarel.manifest ${manifest} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/shell/windows/duvarel.rc.in ${gen}/duvarel.rc @ONLY)
enable_language(RC)

add_library(duvarel_win32 STATIC
  shell/src/lib/win32/facilities.cpp
  shell/src/lib/win32/gamepads.cpp
  shell/src/lib/win32/run.cpp
  shell/src/lib/win32/update.cpp
  shell/src/lib/win32/window.cpp
  shell/src/lib/win32/window_state.cpp)
target_link_libraries(duvarel_win32 PUBLIC duvarel_updater comctl32 user32 gdi32 shlwapi dxgi)
target_compile_definitions(duvarel_win32 PUBLIC UNICODE _UNICODE)

add_executable(duvarel WIN32 shell/src/lib/win32/main.cpp shell/src/lib/win32/webview2_options.cpp
                             shell/src/lib/win32/webview2_view.cpp shell/src/lib/win32/test_bounds_off.cpp
                             ${gen}/duvarel.rc)
target_link_libraries(duvarel PRIVATE duvarel_win32 WebView2::headers)
target_link_options(duvarel PRIVATE -municode)
add_custom_command(TARGET duvarel POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${DUVAREL_WEBVIEW2_LOADER} ${CMAKE_BINARY_DIR}/WebView2Loader.dll)

# Tests only: the same shell over a view that takes the engine's events from its standard input.
add_executable(duvarel-stand-in WIN32 shell/src/lib/win32/main.cpp shell/src/lib/win32/stand_in_view.cpp
                                      shell/src/lib/win32/test_bounds.cpp ${gen}/duvarel.rc)
target_link_libraries(duvarel-stand-in PRIVATE duvarel_win32)
target_link_options(duvarel-stand-in PRIVATE -municode)

# The installer (cmake --build --preset windows --target installer): the program stripped of its
# debugging records, WebView2's loader, makensis from Debian's nsis.
find_program(MAKENSIS makensis)
string(JSON install_mode ERROR_VARIABLE no_mode GET "${config_text}" installer installMode)
string(JSON start_menu_folder ERROR_VARIABLE no_folder GET "${config_text}" installer startMenuFolder)
string(JSON identifier GET "${config_text}" identifier)
if(no_mode)
  set(install_mode currentUser)
endif()
if(no_folder)
  set(start_menu_folder "${product}")
endif()
if(MAKENSIS)
  set(setup ${CMAKE_BINARY_DIR}/packages/${product}-${version}-setup.exe)
  add_custom_command(
    OUTPUT ${setup}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packages
    COMMAND ${CMAKE_STRIP} -o ${CMAKE_BINARY_DIR}/packages/duvarel.exe $<TARGET_FILE:duvarel>
    COMMAND ${MAKENSIS} -V2 -DPRODUCT=${product} -DVERSION=${version} -DWIN_VERSION=${win_version}
            -DPUBLISHER=${publisher} -DIDENTIFIER=${identifier} -DINSTALL_MODE=${install_mode}
            -DSTART_MENU_FOLDER=${start_menu_folder} -DCLIENT_EXE=${CMAKE_BINARY_DIR}/packages/duvarel.exe
            -DLOADER_DLL=${DUVAREL_WEBVIEW2_LOADER} -DICON=${icon} -DOUTFILE=${setup}
            ${CMAKE_SOURCE_DIR}/shell/windows/installer.nsi
    DEPENDS duvarel ${CMAKE_SOURCE_DIR}/shell/windows/installer.nsi ${icon}
    COMMENT "Building the installer ${product}-${version}-setup.exe")
  add_custom_target(installer DEPENDS ${setup})
endif()
