# project_sanitizers: AddressSanitizer and UndefinedBehaviorSanitizer when
# CHAIN_TRUNCATE_SANITIZE is on; the first finding ends the run.
add_library(project_sanitizers INTERFACE)

if(CHAIN_TRUNCATE_SANITIZE)
    set(sanitizer_flags
        -fsanitize=address,undefined
        -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    target_compile_options(project_sanitizers INTERFACE ${sanitizer_flags})
    target_link_options(project_sanitizers INTERFACE ${sanitizer_flags})
endif()
