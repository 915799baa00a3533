# vx_add_plugin(<target> [OUTPUT_DIR <dir>] SOURCES <src>... [LIBS <lib>...])
#
# Builds a plug-in file: a MODULE library named exactly <target>.so (no
# "lib" prefix, no version suffix; the name is part of every class id),
# linked with the SDK layer vx_api5plugin, written to OUTPUT_DIR (default
# the program folder ${VX_BIN_DIR}), and signed by Sealwright as the last
# step after linking, so a fresh build loads verified plug-ins. Nothing may
# change the file after that step (no strip, no RPATH rewrite).
#
# Sealwright insists on a private key file and a public key URL, but uses
# neither: the signature area is an unkeyed SHA-1 digest. The build hands it
# a placeholder file it writes itself, so no key material is kept anywhere.
#
# Every plug-in is compiled with VX_UPDATE_HOST, the update server's host
# name for the version feed and home page addresses in its description.
set(VX_SIGN_KEYFILE "${CMAKE_BINARY_DIR}/vx_signing/placeholder.key" CACHE FILEPATH
    "File handed to Sealwright as its private key argument when the build signs plug-ins (not used for signing)")
set(VX_SIGN_KEYURL "https://keys.vistrum.invalid/placeholder.pem" CACHE STRING
    "URL handed to Sealwright as its public key argument when the build signs plug-ins (never fetched)")

if(VX_SIGN_KEYFILE STREQUAL "${CMAKE_BINARY_DIR}/vx_signing/placeholder.key" AND NOT EXISTS "${VX_SIGN_KEYFILE}")
    file(WRITE "${VX_SIGN_KEYFILE}"
        "Placeholder for Sealwright's key argument. The plug-in signature area is an unkeyed digest; this file holds no key.\n")
endif()

set(VX_UPDATE_HOST "updates.vistrum.invalid" CACHE STRING
    "Host name of the maker's update server in the plug-ins' version feed address")

# vx_add_plugin_driver(<target> SOURCES <src>... [LIBS <lib>...])
#
# Builds the static layer of a plug-in (all but its entry frame), so tests
# can link the driver into the test program; position independent with
# hidden symbols, ready to be linked into the plug-in file.
function(vx_add_plugin_driver target)
    cmake_parse_arguments(D "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT D_SOURCES)
        message(FATAL_ERROR "vx_add_plugin_driver(${target}): no SOURCES")
    endif()
    add_library(${target} STATIC ${D_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC vx_api5plugin ${D_LIBS})
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
endfunction()

function(vx_add_plugin target)
    # GXX_DEFAULTS: built as plug-ins from elsewhere often are, with the
    # compiler's own visibility and GNU unique symbols (tests only).
    cmake_parse_arguments(P "GXX_DEFAULTS" "OUTPUT_DIR" "SOURCES;LIBS" ${ARGN})
    if(NOT P_SOURCES)
        message(FATAL_ERROR "vx_add_plugin(${target}): no SOURCES")
    endif()
    if(NOT P_OUTPUT_DIR)
        set(P_OUTPUT_DIR ${VX_BIN_DIR})
    endif()

    add_library(${target} MODULE ${P_SOURCES})
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        OUTPUT_NAME ${target}
        LIBRARY_OUTPUT_DIRECTORY ${P_OUTPUT_DIR}
        # Installing must not rewrite the signed file.
        BUILD_WITH_INSTALL_RPATH ON)
    if(NOT P_GXX_DEFAULTS)
        set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    endif()
    target_link_libraries(${target} PRIVATE vx_api5plugin ${P_LIBS})
    target_compile_definitions(${target} PRIVATE VX_UPDATE_HOST="${VX_UPDATE_HOST}")
    # A GNU unique symbol binds every later image of the file to the first
    # one's object: a plug-in with one cannot start afresh after a crash
    # or an update in the same run of the program.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT P_GXX_DEFAULTS)
        target_compile_options(${target} PRIVATE -fno-gnu-unique)
    endif()

    if(P_OUTPUT_DIR STREQUAL VX_BIN_DIR)
        set_property(GLOBAL APPEND PROPERTY VX_PROGRAM_PLUGINS ${target})
    endif()
    add_dependencies(${target} Sealwright)
    # A sanitized signing tool reports the screens Qt's offscreen platform
    # never frees at exit, which would fail the step: those are ignored.
    set(_vx_sign_env QT_QPA_PLATFORM=offscreen)
    if(VX_SANITIZE OR VX_FUZZ)
        list(APPEND _vx_sign_env LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/.ci/lsan.supp:print_suppressions=0)
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E env ${_vx_sign_env}
                $<TARGET_FILE:Sealwright> ${VX_SIGN_KEYFILE} ${VX_SIGN_KEYURL} $<TARGET_FILE:${target}>
        COMMENT "Signing plug-in ${target}"
        VERBATIM)
endfunction()
