# Every Windows program of this tree, shipped or test, is declared through
# kelvask_windows_program: it then carries the one application manifest
# (app/resources/kelvask.manifest), which makes UTF-8 its process code page.
enable_language(RC)

add_library(kelvask_manifest OBJECT ${PROJECT_SOURCE_DIR}/app/resources/kelvask_manifest.rc)
target_include_directories(kelvask_manifest PRIVATE ${PROJECT_SOURCE_DIR}/app/resources)
set_source_files_properties(${PROJECT_SOURCE_DIR}/app/resources/kelvask_manifest.rc PROPERTIES
    OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/app/resources/kelvask.manifest)

function(kelvask_windows_program target)
    target_link_libraries(${target} PRIVATE kelvask_manifest)
endfunction()
