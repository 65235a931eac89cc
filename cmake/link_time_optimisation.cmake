# Optimised builds (release, package, benchmark) are optimised once more
# when they are linked, across the project's libraries: the walk's calls
# into the platform and into stream_io (the skip inside the buffer, the
# end-of-file test, get_long and its lock) are then compiled into its loop.
# Objects keep their machine code beside the compiler's own form (GCC's
# fat objects, as Debian builds its packages), so that the installed
# libstream_io.a links into a program built without it, or with another
# compiler. Debug, sanitizer and fuzz builds go without.
if(NOT CHAIN_TRUNCATE_LTO OR CHAIN_TRUNCATE_SANITIZE OR CHAIN_TRUNCATE_FUZZ)
    return()
endif()
include(CheckIPOSupported)
check_ipo_supported(RESULT supported OUTPUT reason LANGUAGES CXX)
if(NOT supported)
    message(STATUS "No link-time optimisation: ${reason}")
    return()
endif()
foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_${config} ON)
endforeach()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(
        "$<$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>:-ffat-lto-objects>")
endif()
