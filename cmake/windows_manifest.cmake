# velko_windows_manifest(TARGET NAME [WINDOW] [IN_RESOURCES]): the program's
# application manifest (asInvoker, Windows 7 to 11) as TARGET.manifest in the
# build folder; WINDOW adds the window's common controls 6 and DPI awareness.
# A small resource script embeds it, unless IN_RESOURCES says the target's
# own script already does.
function(velko_windows_manifest target name)
    cmake_parse_arguments(PARSE_ARGV 2 ARG "WINDOW;IN_RESOURCES" "" "")
    set(VELKO_MANIFEST_NAME ${name})
    set(VELKO_MANIFEST_EXTRA "")
    if(ARG_WINDOW)
        file(READ ${PROJECT_SOURCE_DIR}/app/resources/window.manifest.part VELKO_MANIFEST_EXTRA)
    endif()
    set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/app/resources/program.manifest.in ${manifest} @ONLY)
    if(NOT ARG_IN_RESOURCES)
        set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_manifest.rc)
        # 1 and 24: CREATEPROCESS_MANIFEST_RESOURCE_ID and RT_MANIFEST.
        file(CONFIGURE OUTPUT ${script} CONTENT "1 24 \"${manifest}\"\n")
        target_sources(${target} PRIVATE ${script})
    endif()
endfunction()
