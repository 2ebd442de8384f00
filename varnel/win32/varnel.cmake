# varnel on Windows, included by varnel/CMakeLists.txt.
# The raw calls and the registry reader, linked into varnel.dll and into tunerctl.
set(here ${CMAKE_CURRENT_LIST_DIR})
set(VARNEL_PLATFORM_SOURCES ${here}/Platform.cpp ${here}/DriverRegistry.cpp ${here}/RegistryKey.cpp)
# What only the DLL has: the lock with the DLL's attach and detach, the exports, the version.
set(VARNEL_LIBRARY_SOURCES ${here}/LibraryLock.cpp ${here}/varnel.def ${here}/varnel.rc)

function(varnel_platform_library target)
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
  # The release (cmake/win32/Packaging.cmake): the DLL, its MinGW import library, the .def for
  # other linkers and the header.
  install(TARGETS ${target} RUNTIME DESTINATION bin COMPONENT release
    ARCHIVE DESTINATION lib COMPONENT release)
  install(FILES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/varnel.def DESTINATION lib COMPONENT release)
  install(FILES ${PROJECT_SOURCE_DIR}/include/varnel.h DESTINATION include COMPONENT release)
endfunction()
