# The hardening Debian builds its packages with (dpkg-buildflags on Debian 12
# with DEB_BUILD_MAINT_OPTIONS=hardening=+all), plus the stack-clash and
# control-flow protection that newer Debian releases add on x86, for every
# target of an optimised build: release, package and benchmark. Debug builds
# (_FORTIFY_SOURCE needs the optimiser) and the sanitizer and fuzz builds,
# which bring their own instrumentation, go without.
if(NOT CHAIN_TRUNCATE_HARDENING OR CHAIN_TRUNCATE_SANITIZE OR
   CHAIN_TRUNCATE_FUZZ OR MSVC)
    return()
endif()

set(optimised $<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>)
set(hardening_compile
    -D_FORTIFY_SOURCE=2
    -fstack-protector-strong
    -Wformat -Werror=format-security)
set(hardening_link -fstack-protector-strong)

if(WIN32)
    # mingw-w64: the stack protector and the checked string functions come
    # from libssp, which -fstack-protector-strong at the link pulls in, as a
    # static library with the rest; the two programs bring the guard and
    # its failure themselves (chain_truncate::stack_guard), seeded at a
    # fraction of libssp's cost at start. RELRO and BIND_NOW are ELF's; the
    # PE equivalents (ASLR, DEP) are the linker's defaults.
else()
    list(APPEND hardening_compile -fstack-clash-protection)
    list(APPEND hardening_link -Wl,-z,relro -Wl,-z,now)
    if(NOT CMAKE_CROSSCOMPILING)
        # Position-independent programs. The cross builds link statically,
        # which a PIE would not.
        include(CheckPIESupported)
        check_pie_supported()
        set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    endif()
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
    list(APPEND hardening_compile -fcf-protection)
endif()

add_compile_options("$<${optimised}:${hardening_compile}>")
add_link_options("$<${optimised}:${hardening_link}>")
