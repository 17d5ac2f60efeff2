# Cross build of the Windows agent (x86-64) with mingw-w64 on Linux.
# The -posix compilers are the variant with std::thread and std::mutex
# (on winpthreads); -static in CMakeLists.txt folds winpthreads in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZPL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZPL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZPL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZPL_MINGW_TRIPLET}-windres)

# Headers and libraries from the target's tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZPL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Whatever CMake itself runs of the build (try_run, test discovery) goes through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
