# varnel on Windows, included by varnel/CMakeLists.txt.
# The raw calls and the registry reader, linked into varnel.dll and into tunerctl.
set(VARNEL_PLATFORM_SOURCES win32/Platform.cpp win32/DriverRegistry.cpp win32/RegistryKey.cpp)
# What only the DLL has: the lock with the DLL's attach and detach, the exports, the version.
set(VARNEL_LIBRARY_SOURCES win32/LibraryLock.cpp varnel.def varnel.rc)

function(varnel_platform_library target)
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
  # The release (cmake/Packaging.cmake): the DLL, its MinGW import library, the .def for other
  # linkers and the header.
  install(TARGETS ${target} RUNTIME DESTINATION bin COMPONENT release
    ARCHIVE DESTINATION lib COMPONENT release)
  install(FILES varnel.def DESTINATION lib COMPONENT release)
  install(FILES ${PROJECT_SOURCE_DIR}/include/varnel.h DESTINATION include COMPONENT release)
endfunction()
