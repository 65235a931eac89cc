# Cross build for 32-bit big-endian Linux on PowerPC with Debian's
# g++-powerpc-linux-gnu, tested under QEMU's user-mode emulator (package
# qemu-user). Its off_t is 32 bits unless the build asks for 64, and its
# bytes come high first: the two things this target is here to prove.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(cross_prefix powerpc-linux-gnu)
set(CMAKE_C_COMPILER ${cross_prefix}-gcc)
set(CMAKE_CXX_COMPILER ${cross_prefix}-g++)

set(CHAIN_TRUNCATE_CROSS_ROOT /usr/${cross_prefix})
set(CMAKE_FIND_ROOT_PATH ${CHAIN_TRUNCATE_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static programs need no loader from the cross root. Handing QEMU that root
# instead (-L) would make it look up every absolute path there first, and "/"
# itself would then name the cross root.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(QEMU_PPC_PROGRAM qemu-ppc)
if(QEMU_PPC_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PPC_PROGRAM})
endif()
