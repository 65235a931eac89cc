# nlohmann_json: the header-only JSON library (Debian's nlohmann-json3-dev).
# A cross build cannot use the host's CMake package or add the host's
# include folder, which would put the host's C library headers before the
# target's; it gets a folder of its own that holds only the library.
find_package(nlohmann_json 3.2 CONFIG QUIET)
if(NOT nlohmann_json_FOUND)
    find_path(NLOHMANN_JSON_HEADERS nlohmann/json.hpp
        PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH)
    if(NOT NLOHMANN_JSON_HEADERS)
        message(FATAL_ERROR "nlohmann/json.hpp not found: install "
                            "nlohmann-json3-dev")
    endif()
    set(json_include ${PROJECT_BINARY_DIR}/json-include)
    file(MAKE_DIRECTORY ${json_include})
    file(CREATE_LINK ${NLOHMANN_JSON_HEADERS}/nlohmann
        ${json_include}/nlohmann SYMBOLIC)
    add_library(nlohmann_json INTERFACE)
    target_include_directories(nlohmann_json SYSTEM INTERFACE ${json_include})
    add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
endif()
