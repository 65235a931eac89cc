# chain_truncate::sanitizers: AddressSanitizer and UndefinedBehaviorSanitizer when
# CHAIN_TRUNCATE_SANITIZE or CHAIN_TRUNCATE_FUZZ is on; the first finding ends
# the run. Fuzzing also instruments every target for libFuzzer's coverage.
add_library(chain_truncate_sanitizers INTERFACE)
add_library(chain_truncate::sanitizers ALIAS chain_truncate_sanitizers)

if(CHAIN_TRUNCATE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "CHAIN_TRUNCATE_FUZZ needs clang (libFuzzer)")
    endif()
    target_compile_options(chain_truncate_sanitizers INTERFACE
        -fsanitize=fuzzer-no-link)
    set(CHAIN_TRUNCATE_SANITIZE ON)
endif()

if(CHAIN_TRUNCATE_SANITIZE)
    set(sanitizer_flags
        -fsanitize=address,undefined
        -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    target_compile_options(chain_truncate_sanitizers INTERFACE ${sanitizer_flags})
    target_link_options(chain_truncate_sanitizers INTERFACE ${sanitizer_flags})
endif()
