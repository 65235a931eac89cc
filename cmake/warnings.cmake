# chain_truncate::warnings: the compiler warnings every target of the project builds
# with, linked PRIVATE so they never leak to a consumer.
add_library(chain_truncate_warnings INTERFACE)
add_library(chain_truncate::warnings ALIAS chain_truncate_warnings)

if(MSVC)
    target_compile_options(chain_truncate_warnings INTERFACE /W4 /permissive-)
    if(CHAIN_TRUNCATE_WARNINGS_AS_ERRORS)
        target_compile_options(chain_truncate_warnings INTERFACE /WX)
    endif()
else()
    target_compile_options(chain_truncate_warnings INTERFACE
        -Wall
        -Wextra
        -Wpedantic              # extensions a portable build would reject
        -Wconversion            # narrowing of offsets, lengths and bytes
        -Wsign-conversion       # signed links mixed with unsigned sizes
        -Wshadow                # a local hiding another
        -Wold-style-cast        # casts that hide what they convert
        -Wcast-align            # reinterpreting bytes at a wrong alignment
        -Wnon-virtual-dtor
        -Woverloaded-virtual
        -Wnull-dereference
        -Wdouble-promotion
        -Wformat=2              # printf formats that do not match
        -Wimplicit-fallthrough)
    if(CHAIN_TRUNCATE_WARNINGS_AS_ERRORS)
        target_compile_options(chain_truncate_warnings INTERFACE -Werror)
    endif()
endif()
