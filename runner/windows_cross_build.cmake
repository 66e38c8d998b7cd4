# On Linux, marvola.exe is cross-built with MinGW-w64 against the test engine
# so that its smoke test can run it under Wine. A project of its own: it
# needs the Windows compiler, and none of this build's flags (sanitizers).
option(MARVOLA_BUILD_WINDOWS_RUNNER "Cross-build the Windows program for its test under Wine" ON)
set(MARVOLA_WINDOWS_RUNNER_DIR "${CMAKE_BINARY_DIR}/win32" CACHE INTERNAL "Where the Windows program is cross-built")
# Written by the marvola_icons target from the brand mark.
set(MARVOLA_ICON_ICO "${CMAKE_BINARY_DIR}/icons/marvola.ico")
if(MARVOLA_BUILD_WINDOWS_RUNNER)
  find_program(MARVOLA_MINGW_CXX x86_64-w64-mingw32-g++-posix)
  if(MARVOLA_MINGW_CXX)
    include(ExternalProject)
    set(launcher "")
    if(CCACHE_PROGRAM)
      set(launcher "-DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM}")
    endif()
    ExternalProject_Add(marvola_windows_runner
      SOURCE_DIR "${PROJECT_SOURCE_DIR}/runner/win32"
      BINARY_DIR "${MARVOLA_WINDOWS_RUNNER_DIR}"
      CMAKE_ARGS
        "-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake"
        -DCMAKE_BUILD_TYPE=Release
        "-DMARVOLA_ICON_FILE=${MARVOLA_ICON_ICO}"
        -DMARVOLA_RUNNER_TESTS=ON
        "-DMARVOLA_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}"
        "-DMARVOLA_VERSION_MINOR=${PROJECT_VERSION_MINOR}"
        "-DMARVOLA_VERSION_PATCH=${PROJECT_VERSION_PATCH}"
        "-DMARVOLA_VERSION_BUILD=${MARVOLA_BUILD_NUMBER}"
        ${launcher}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      USES_TERMINAL_BUILD ON)
    add_dependencies(marvola_windows_runner marvola_icons)
  else()
    message(STATUS "MinGW-w64 not found: the Windows program is not cross-built (scripts/setup installs it)")
  endif()
endif()
