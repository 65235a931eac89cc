# Packages, configured once from the project's version: `cpack` in a native
# build makes a Debian package; in the Windows build, a .zip of the programs.
set(CPACK_PACKAGE_NAME chain-truncate) # Debian names take no underscore
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "chain_truncate")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "repair a project's record file by cutting it to the end of its chain")
set(CPACK_PACKAGE_CONTACT
    "chain_truncate maintainers <maintainers@chain-truncate.invalid>")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME chain_truncate-${PROJECT_VERSION}-win32)
    # The programs and the read-me; the library is for POSIX builds.
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL programs)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
    install(FILES ${PROJECT_SOURCE_DIR}/doc/windows-readme.txt
        DESTINATION . RENAME README.txt COMPONENT programs)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # CPack puts the summary above it as the synopsis line.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "chain_truncate repairs the record file dir.ref of a project folder: a row
of 64-byte records chained by a 32-bit link at byte 4 of each. It follows
the chain from record 0 and sets the file's length so that it ends right
after the chain's last record, cutting stray bytes and padding a last
record cut short. A chain that cannot be trusted leaves the file untouched.
.
chain_check reports, without changing anything, what the repair would do
to each project and why, in text or as JSON lines, with exit codes that
scripts test.
.
The package also holds the stream_io library (header, static library and
CMake package) of binary stream readers and writers over C stdio streams.")

    # What Debian asks of every package: a copyright file and a changelog in
    # its documentation folder, compressed manual pages.
    set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
    install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright DESTINATION ${doc_dir}
        COMPONENT programs)
    set(changelog_gz ${PROJECT_BINARY_DIR}/changelog.gz)
    chain_truncate_gzip(${changelog_gz} ${PROJECT_SOURCE_DIR}/doc/changelog)
    add_custom_target(package_changelog ALL DEPENDS ${changelog_gz})
    install(FILES ${changelog_gz} DESTINATION ${doc_dir} COMPONENT programs)
endif()

include(CPack)
