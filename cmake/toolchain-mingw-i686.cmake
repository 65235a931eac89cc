# Cross build of the 32-bit Windows console program with Debian's mingw-w64
# (package g++-mingw-w64-i686). Tests run under Wine through CTest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(mingw_prefix i686-w64-mingw32)
# The posix thread model: the tests' helpers use std::thread.
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe with no DLLs beside it: the C++ runtime and winpthread are linked
# in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The tests run in the user's own Wine prefix where WINEPREFIX names one when
# the build is configured, and in the build folder's otherwise; the prefix
# goes into the emulator's command, so that every test uses the same one.
find_program(WINE_PROGRAM wine)
find_program(ENV_PROGRAM env)
if(WINE_PROGRAM AND ENV_PROGRAM)
    if(DEFINED ENV{WINEPREFIX} AND NOT "$ENV{WINEPREFIX}" STREQUAL "")
        set(CHAIN_TRUNCATE_WINE_PREFIX "$ENV{WINEPREFIX}")
    else()
        get_filename_component(CHAIN_TRUNCATE_WINE_PREFIX
            "${CMAKE_CURRENT_LIST_DIR}/../build/wine-prefix" ABSOLUTE)
    endif()
    # Behind a runner that runs a program again where Wine itself died of
    # SIGSEGV (see the runner).
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${ENV_PROGRAM} "WINEPREFIX=${CHAIN_TRUNCATE_WINE_PREFIX}"
        "${CMAKE_CURRENT_LIST_DIR}/wine-test-runner" ${WINE_PROGRAM})
endif()
