# The Windows build's libraries, from scripts/windows-deps (static, in DUVAREL_WINDOWS_PREFIX),
# under the target names the Linux build gets from pkg-config and the packages' own files.
if(NOT DUVAREL_WINDOWS_PREFIX)
  message(FATAL_ERROR "DUVAREL_WINDOWS_PREFIX is not set (scripts/windows-deps prints it)")
endif()
set(lib ${DUVAREL_WINDOWS_PREFIX}/lib)
set(include ${DUVAREL_WINDOWS_PREFIX}/include)

function(duvarel_static_library name)
  cmake_parse_arguments(arg "" "" "FILES;DEFINITIONS;LINK" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${include}
    INTERFACE_LINK_LIBRARIES "${arg_FILES};${arg_LINK}"
    INTERFACE_COMPILE_DEFINITIONS "${arg_DEFINITIONS}")
endfunction()

# the decoder only: what compresses (the embedder) runs on the build machine
duvarel_static_library(PkgConfig::BROTLI FILES ${lib}/libbrotlidec.a ${lib}/libbrotlicommon.a)
duvarel_static_library(PkgConfig::SODIUM FILES ${lib}/libsodium.a DEFINITIONS SODIUM_STATIC)
duvarel_static_library(PkgConfig::ARCHIVE FILES ${lib}/libarchive.a DEFINITIONS LIBARCHIVE_STATIC
                       LINK /usr/x86_64-w64-mingw32/lib/libz.a bcrypt)
duvarel_static_library(CURL::libcurl FILES ${lib}/libcurl.a DEFINITIONS CURL_STATICLIB
                       LINK ${lib}/libbrotlidec.a ${lib}/libbrotlicommon.a /usr/x86_64-w64-mingw32/lib/libz.a
                            ws2_32 crypt32 secur32 bcrypt advapi32 wldap32 normaliz)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${include})
find_package(GTest REQUIRED CONFIG)

# Programs carry their C++ runtime and threads: nothing to copy next to them.
add_link_options(-static)
