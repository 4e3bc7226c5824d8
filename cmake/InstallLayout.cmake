# Where installed files go: the GNU directories on Linux; on Windows one flat
# folder, so the zip holds the programs beside their README and licence.
# Every install(TARGETS ... RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}) ends
# up in both packages.
if(WIN32)
    set(CMAKE_INSTALL_BINDIR .)
    set(CMAKE_INSTALL_DOCDIR .)
endif()
include(GNUInstallDirs)

# Installs a file gzipped without name or time stamp, so the package is
# reproducible; Debian ships man pages and changelogs compressed.
function(kelvask_install_gzipped source destination)
    get_filename_component(name "${source}" NAME)
    set(copy "${CMAKE_CURRENT_BINARY_DIR}/gzipped/${name}")
    add_custom_command(OUTPUT "${copy}.gz"
        COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_CURRENT_SOURCE_DIR}/${source}" "${copy}"
        COMMAND gzip -9nf "${copy}"
        DEPENDS "${source}"
        VERBATIM)
    add_custom_target(gzip_${name} ALL DEPENDS "${copy}.gz")
    install(FILES "${copy}.gz" DESTINATION "${destination}")
endfunction()

# Installs a man page such as kelvask.1 into its section; nothing on Windows.
function(kelvask_install_man_page page)
    if(NOT WIN32)
        string(REGEX MATCH "[1-9]$" section "${page}")
        kelvask_install_gzipped("${page}" "${CMAKE_INSTALL_MANDIR}/man${section}")
    endif()
endfunction()
