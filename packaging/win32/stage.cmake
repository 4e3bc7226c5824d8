# Run by the installer target (cmake -P): installs the build into STAGE, as the
# zip gets it, and writes the installer's two file lists from what landed
# there, so the installer holds exactly what the install rules name and the
# uninstaller removes exactly that, never a file it did not put there.
#   BUILD_DIR  the win32 build directory
#   STAGE      a directory to fill; emptied first
#   LISTS      where install-files.nsh and uninstall-files.nsh go
foreach(variable BUILD_DIR STAGE LISTS)
    if(NOT ${variable})
        message(FATAL_ERROR "stage.cmake: ${variable} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${STAGE}"
    OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed; a program with an install "
        "rule may be missing from the installer target's dependencies")
endif()

# A quoted NSIS string of PREFIX and the relative path RELATIVE, written with
# backslashes; a $ in the path is doubled, as NSIS would start a variable.
function(nsis_path out prefix relative)
    string(REPLACE "$" "$$" relative "${relative}")
    if(prefix STREQUAL "$INSTDIR")
        string(REPLACE "/" "\\" relative "${relative}")
        set(separator "\\")
    else()
        set(separator "/")
    endif()
    if(relative STREQUAL "")
        set(${out} "\"${prefix}\"" PARENT_SCOPE)
    else()
        set(${out} "\"${prefix}${separator}${relative}\"" PARENT_SCOPE)
    endif()
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT files)
set(install "")
set(uninstall "")
set(directories "")
set(current_directory "-")
foreach(file IN LISTS files)
    get_filename_component(directory "${file}" DIRECTORY)
    if(NOT directory STREQUAL current_directory)
        set(current_directory "${directory}")
        nsis_path(out "$INSTDIR" "${directory}")
        string(APPEND install "SetOutPath ${out}\n")
        # Every level, so the uninstaller can remove each once empty.
        set(level "${directory}")
        while(NOT level STREQUAL "")
            list(APPEND directories "${level}")
            get_filename_component(level "${level}" DIRECTORY)
        endwhile()
    endif()
    nsis_path(source "${STAGE}" "${file}")
    nsis_path(target "$INSTDIR" "${file}")
    string(APPEND install "File ${source}\n")
    string(APPEND uninstall "Delete ${target}\n")
endforeach()
string(APPEND install "SetOutPath \"$INSTDIR\"\n")
# Deepest first: a directory goes only once it is empty, so one the user
# filled is left as it is.
list(REMOVE_DUPLICATES directories)
list(SORT directories)
list(REVERSE directories)
foreach(directory IN LISTS directories)
    nsis_path(target "$INSTDIR" "${directory}")
    string(APPEND uninstall "RMDir ${target}\n")
endforeach()

file(WRITE "${LISTS}/install-files.nsh" "${install}")
file(WRITE "${LISTS}/uninstall-files.nsh" "${uninstall}")
