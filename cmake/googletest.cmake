# GoogleTest: the installed package where there is one (Debian's libgtest-dev),
# otherwise built from the sources Debian ships in /usr/src/googletest, as the
# Windows cross build needs.
find_package(GTest QUIET)
if(NOT GTest_FOUND)
    set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
        "GoogleTest sources, built when no installed GoogleTest is found")
    if(NOT EXISTS ${GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
        message(FATAL_ERROR "GoogleTest not found: install libgtest-dev or "
                            "set GOOGLETEST_SOURCE_DIR")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    # Optimised at link time as the project is, where it is: mingw-w64's
    # inline printf clashes at such a link with objects built without it.
    set(CMAKE_POLICY_DEFAULT_CMP0069 NEW)
    add_subdirectory(${GOOGLETEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)
    # GCC 12, optimising for 32-bit targets, takes a string literal added
    # to a string in GoogleTest's own UrlEncode for an overlapping copy of
    # 2 GiB (-Wrestrict, in the PowerPC build): its code, not ours, to mend.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(gtest PRIVATE -Wno-restrict)
    endif()
    # GoogleTest's own build defines the GTest:: aliases.
endif()
