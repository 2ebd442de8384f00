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
