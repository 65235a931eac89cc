# chain_truncate::version: the generated header chain_truncate/version.hpp, which
# spells the project's version once for every program and test.
set(version_include ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/cmake/version.hpp.in
    ${version_include}/chain_truncate/version.hpp @ONLY)
add_library(chain_truncate_version INTERFACE)
target_include_directories(chain_truncate_version INTERFACE ${version_include})
add_library(chain_truncate::version ALIAS chain_truncate_version)
