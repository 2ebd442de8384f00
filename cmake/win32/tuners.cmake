# Windows, included by the top CMakeLists.txt after the libraries and tunerctl: the kivactl
# stand-in, the exerciser, the example hosts, the benchmarks and tests under wine, and the release
# ZIPs (Packaging.cmake).
add_subdirectory(tools/kivactl)
add_subdirectory(varnelprobe)
add_subdirectory(examples)
add_subdirectory(bench/wine)
if(BUILD_TESTING)
  add_subdirectory(tests/wine/ostrin)
  add_subdirectory(tests/wine)
  add_subdirectory(tests/pe)
  add_subdirectory(tests/package)
  add_subdirectory(tests/soak)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/Packaging.cmake)
# The i686 programs that link the thread runtime carry their own GetTickCount64, so that they start
# on Windows XP (common/win32/TickCount64.cpp); tests/pe/check_imports.py holds them to it.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_sources(tunerctl PRIVATE ${PROJECT_SOURCE_DIR}/common/win32/TickCount64.cpp)
endif()
