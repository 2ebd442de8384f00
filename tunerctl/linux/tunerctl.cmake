# tunerctl on Linux, included by tunerctl/CMakeLists.txt: the main with this folder's system and
# ports over libvarnel's raw calls, and its manual page.
set(here ${CMAKE_CURRENT_LIST_DIR})
add_executable(tunerctl ${PROJECT_SOURCE_DIR}/tunerctl/Main.cpp ${here}/System.cpp ${here}/Ports.cpp
  ${PROJECT_SOURCE_DIR}/tunerctl/HeldPort.cpp)
target_link_libraries(tunerctl PRIVATE tunerctl_core cp932_text varnel varnel_platform)
target_compile_options(tunerctl PRIVATE ${TUNERS_WARNINGS})
install(TARGETS tunerctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

# The manual page: doc/tunerctl.1.in with doc/tunerctl.md, the one page on tunerctl, as its
# description, and the usage the Linux tunerctl prints as its synopsis (cmake/man_page.py), made
# again whenever any of them changes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(man_page ${CMAKE_CURRENT_BINARY_DIR}/tunerctl.1)
add_custom_command(OUTPUT ${man_page}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/man_page.py
    --synopsis $<TARGET_FILE:tunerctl>
    ${PROJECT_SOURCE_DIR}/doc/tunerctl.1.in ${PROJECT_SOURCE_DIR}/doc/tunerctl.md ${man_page}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/tunerctl.1.in ${PROJECT_SOURCE_DIR}/doc/tunerctl.md
    ${PROJECT_SOURCE_DIR}/cmake/man_page.py ${PROJECT_SOURCE_DIR}/cmake/doc_page.py tunerctl
  COMMENT "tunerctl.1 with doc/tunerctl.md")
add_custom_target(tunerctl_man_page ALL DEPENDS ${man_page})
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
