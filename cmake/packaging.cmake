# Packages, configured once from the project's version: `cpack` in a native
# build makes two Debian packages from the install components, the programs
# (chain-truncate) and the library for other programs (libstream-io-dev); in
# the Windows build, a .zip of the programs. The `package` preset installs
# into /usr, so that the library lands in the multiarch folder Debian uses.
set(CPACK_PACKAGE_NAME chain-truncate) # Debian names take no underscore
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "chain_truncate")
set(CPACK_PACKAGE_CONTACT
    "chain_truncate maintainers <maintainers@chain-truncate.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
        "repair a project's record file by cutting it to the end of its chain")
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME chain_truncate-${PROJECT_VERSION}-win32)
    # The programs, the read-me and the licence; the library is for POSIX
    # builds.
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL programs)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
    # Both with CR LF line ends, as Windows editors expect.
    foreach(text IN ITEMS "doc/windows-readme.txt;README.txt"
                          "LICENSE;LICENSE.txt")
        list(GET text 0 source)
        list(GET text 1 shipped)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
            ${PROJECT_SOURCE_DIR}/${source})
        file(READ ${PROJECT_SOURCE_DIR}/${source} content)
        string(REPLACE "\n" "\r\n" content "${content}")
        file(WRITE ${PROJECT_BINARY_DIR}/${shipped} "${content}")
        install(FILES ${PROJECT_BINARY_DIR}/${shipped} DESTINATION .
            COMPONENT programs)
    endforeach()
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL programs development)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    # Each description's first line is its package's synopsis. An empty
    # project-wide summary keeps CPack from putting one above both.
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

    set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME chain-truncate)
    set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
    set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
        "repair a project's record file by cutting it to the end of its chain
chain_truncate repairs the record file dir.ref of a project folder: a row
of 64-byte records chained by a 32-bit link at byte 4 of each. It follows
the chain from record 0 and sets the file's length so that it ends right
after the highest record the chain visits, cutting stray bytes and padding
a record cut short. A chain that cannot be trusted, a file that another
program holds locked and another user's symbolic link leave the file
untouched.
.
chain_check reports, without changing anything, what the repair would do
to each project and why, in text or as JSON lines, with exit codes that
scripts test.")

    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libstream-io-dev)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
    set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
        "binary stream readers and writers over C stdio streams
stream_io reads and writes bytes, 16-bit words, 32-bit longs (low byte
first on every host) and NUL-terminated strings through C stdio streams,
with a diagnostic line instead of a failure for a null stream.
.
This package holds the header, the static library and a CMake package:
find_package(stream_io CONFIG) gives the target stream_io::stream_io.")

    # What Debian asks of every package: a copyright file and a changelog in
    # its own documentation folder, compressed manual pages.
    set(changelog_gz ${PROJECT_BINARY_DIR}/changelog.gz)
    chain_truncate_gzip(${changelog_gz} ${PROJECT_SOURCE_DIR}/doc/changelog)
    add_custom_target(package_changelog ALL DEPENDS ${changelog_gz})
    # Built with what each package installs, so that cmake --install works
    # after building the programs alone.
    add_dependencies(stream_io package_changelog)
    foreach(component IN ITEMS programs development)
        string(TOUPPER ${component} upper)
        set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
        install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright ${changelog_gz}
            DESTINATION ${doc_dir} COMPONENT ${component})
    endforeach()
endif()

include(CPack)
