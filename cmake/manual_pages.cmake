# chain_truncate_gzip(OUTPUT SOURCE): SOURCE compressed into OUTPUT at build
# time, as Debian installs manual pages and changelogs (gzip -9n: no name or
# time stamp inside, so the same source gives the same bytes).
if(NOT WIN32)
    find_program(GZIP_PROGRAM gzip REQUIRED)
endif()

function(chain_truncate_gzip output source)
    get_filename_component(folder ${output} DIRECTORY)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND ${GZIP_PROGRAM} -9n -c ${source} > ${output}
        DEPENDS ${source} VERBATIM)
endfunction()
