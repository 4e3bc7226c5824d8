# Run by ctest around the tests whose programs write their ThreadSanitizer
# reports into the folder REPORTS: STEP clear empties it before them, STEP
# check fails, showing them, if any report is there after them.
if(STEP STREQUAL "clear")
    file(REMOVE_RECURSE "${REPORTS}")
    # The sanitizer dies if it cannot open its log.
    file(MAKE_DIRECTORY "${REPORTS}")
    return()
endif()
file(GLOB reports "${REPORTS}/*")
foreach(report IN LISTS reports)
    file(READ "${report}" text)
    message("${report}:\n${text}")
endforeach()
list(LENGTH reports count)
if(count GREATER 0)
    message(FATAL_ERROR "${count} ThreadSanitizer report files in ${REPORTS}")
endif()
