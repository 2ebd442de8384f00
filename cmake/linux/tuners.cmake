# Linux, included by the top CMakeLists.txt after the libraries and tunerctl. With TUNERS_LINUX
# (the linux preset, debian/rules): the exerciser, the simulator command, the benchmark, the
# install layout of the Debian packages (Packaging.cmake) and the tests on a mocked device tree.
# Without it (the native, fuzz and bench presets): the unit tests of the portable logic, and under
# the sanitizers the library's tests too.
if(TUNERS_LINUX)
  add_subdirectory(varnelprobe)
  add_subdirectory(tools/tunersim)
  add_subdirectory(bench/${TUNERS_PLATFORM})
  include(${CMAKE_CURRENT_LIST_DIR}/Packaging.cmake)
  if(BUILD_TESTING)
    add_subdirectory(tests/${TUNERS_PLATFORM})
    add_subdirectory(tests/soak)
  endif()
elseif(BUILD_TESTING)
  add_subdirectory(tests/native)
  add_subdirectory(tests/native/ostrin)
  add_subdirectory(tests/native/tunerctl)
  if(TUNERS_SANITIZE)
    add_subdirectory(tests/${TUNERS_PLATFORM})
  endif()
endif()
