# ostrin on Windows, included by ostrin/CMakeLists.txt: ostrin.dll and, in the 32-bit build, its
# helper program ostrin32host.exe for the 64-bit library.
set(here ${CMAKE_CURRENT_LIST_DIR})
add_library(ostrin SHARED
  ostrin.cpp
  ${here}/Platform.cpp
  ${here}/ostrin.def
  ${here}/ostrin.rc)
target_compile_options(ostrin PRIVATE ${TUNERS_WARNINGS})
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The 32-bit library imports kivactl; its helper program serves the 64-bit library.
  target_sources(ostrin PRIVATE ${here}/Route32.cpp)
  target_link_libraries(ostrin PRIVATE ostrin_core kivactl)
  # The helper binds kivactl.dll at run time: it imports only the system's DLLs, so that it
  # starts without a loader box whatever lies beside it.
  add_executable(ostrin32host ostrin32host/Main.cpp ${here}/Platform.cpp ${here}/Route32.cpp
    ${here}/KivactlBinding.cpp ${here}/Beside.cpp)
  target_link_libraries(ostrin32host PRIVATE ostrin_core)
  target_compile_options(ostrin32host PRIVATE ${TUNERS_WARNINGS})
else()
  # The 64-bit library binds a 64-bit kivactl.dll beside it at run time, or else runs the calls
  # in the 32-bit build's ostrin32host.exe (win32/HelperProcess.cpp).
  target_sources(ostrin PRIVATE ${here}/KivactlBinding.cpp ${here}/HelperProcess.cpp
    ${here}/Beside.cpp)
  target_link_libraries(ostrin PRIVATE ostrin_core)
  # The helper is the 32-bit build's: its tests and the release take it from there.
  set(TUNERS_WIN32_BIN ${PROJECT_SOURCE_DIR}/build/win32/bin CACHE PATH
    "bin/ folder of the win32 build, with ostrin32host.exe and the 32-bit kivactl stand-in")
endif()
set_target_properties(ostrin PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
# Nothing but its own work in a host (common/win32/common.cmake); the helper program is built alike.
tuners_host_module(ostrin)
if(TARGET ostrin32host)
  tuners_host_module(ostrin32host)
endif()
target_include_directories(ostrin PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
target_include_directories(ostrin PRIVATE ${PROJECT_SOURCE_DIR}/common)
# The release (cmake/win32/Packaging.cmake): the DLL, its MinGW import library, the .def for
# other linkers and the header.
install(TARGETS ostrin RUNTIME DESTINATION bin COMPONENT release
  ARCHIVE DESTINATION lib COMPONENT release)
install(FILES ${here}/ostrin.def DESTINATION lib COMPONENT release)
install(FILES ${PROJECT_SOURCE_DIR}/include/ostrin.h DESTINATION include COMPONENT release)
