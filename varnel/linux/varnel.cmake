# varnel on Linux, included by varnel/CMakeLists.txt.
# The raw calls and the sysfs reader, linked into libvarnel.so.1 and into tunerctl.
set(here ${CMAKE_CURRENT_LIST_DIR})
set(VARNEL_PLATFORM_SOURCES ${here}/Platform.cpp ${here}/SysfsTree.cpp)
# What only the shared library has: the lock.
set(VARNEL_LIBRARY_SOURCES ${here}/LibraryLock.cpp)

# libvarnel.so.1: the five functions of include/varnel.h and nothing else (installed by
# cmake/linux/Packaging.cmake).
function(varnel_platform_library target)
  target_link_libraries(${target} PRIVATE Threads::Threads)
  target_compile_definitions(${target} PRIVATE VARNEL_BUILDING)
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endfunction()
