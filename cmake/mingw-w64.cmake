# Cross-builds the 64-bit Windows program with Debian's mingw-w64 and runs
# what it builds (the tests) under Wine.
#   cmake --preset windows   (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The POSIX thread model: std::thread, std::mutex and std::shared_mutex work.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: the executables need no MinGW DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run under Wine in a prefix of their own inside the build tree, so a
# run never depends on (or changes) the user's ~/.wine. Mono and Gecko are
# switched off: a fresh prefix would otherwise try to install them. The
# wrapper keeps processes Wine leaves running from holding CTest's pipes.
find_program(CORVALINK_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(CORVALINK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /bin/sh ${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh
      ${CMAKE_COMMAND} -E env
      WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
      WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml=
      ${CORVALINK_WINE})
endif()

# Debian's header-only libraries reach the Windows build through a folder of
# symlinks: /usr/include itself must never be on the path, or Linux system
# headers would be picked up in place of mingw's. try_compile projects read
# this file too; they need no such folder.
get_property(_corvalink_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _corvalink_in_try_compile)
  set(CORVALINK_WINDOWS_INCLUDE ${CMAKE_BINARY_DIR}/xinc)
  file(MAKE_DIRECTORY ${CORVALINK_WINDOWS_INCLUDE})
  foreach(_lib boost nlohmann)
    if(NOT EXISTS /usr/include/${_lib})
      message(FATAL_ERROR "/usr/include/${_lib} is missing: install the Debian package that provides it")
    endif()
    if(NOT EXISTS ${CORVALINK_WINDOWS_INCLUDE}/${_lib})
      file(CREATE_LINK /usr/include/${_lib} ${CORVALINK_WINDOWS_INCLUDE}/${_lib} SYMBOLIC)
    endif()
  endforeach()
endif()
