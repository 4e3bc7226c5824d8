# Cross-build of the 32-bit Windows program with Debian's mingw-w64 i686
# toolchain (packages g++-mingw-w64-i686-posix, binutils-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KELVASK_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KELVASK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELVASK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KELVASK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KELVASK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian builds the static runtime for pentiumpro (i686), so the program needs
# an i686 anyway; pentium2 is i686 plus MMX, which the SHA-384/512 engines use.
# No SSE: nothing above MMX is assumed.
# Windows only promises a 4-byte aligned stack (CreateThread's threads get no
# more), while GCC assumes 16 bytes for its SSE spills in the dispatched
# kernels: tell it the truth, so those functions realign their frames.
set(CMAKE_C_FLAGS_INIT "-march=pentium2 -mtune=generic -mincoming-stack-boundary=2")
set(CMAKE_CXX_FLAGS_INIT "-march=pentium2 -mtune=generic -mincoming-stack-boundary=2")

# One self-contained exe: no libgcc, libstdc++ or winpthread DLL beside it.
# Large-address-aware: up to 4 GiB of address space under 64-bit Windows
# (3 GiB on 32-bit with the boot option), room for larger whole-file views.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--large-address-aware")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Lets ctest and try_run start the cross-built programs, if wine is there.
find_program(KELVASK_WINE wine)
if(KELVASK_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVASK_WINE})
endif()
