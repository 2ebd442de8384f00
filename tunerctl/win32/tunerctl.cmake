# tunerctl.exe, included by tunerctl/CMakeLists.txt: the main with this folder's system and ports
# over varnel's raw calls, the recorder's script, and its checks and tests under wine.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(here ${CMAKE_CURRENT_LIST_DIR})
add_executable(tunerctl ${PROJECT_SOURCE_DIR}/tunerctl/Main.cpp ${here}/System.cpp ${here}/Ports.cpp
  ${PROJECT_SOURCE_DIR}/tunerctl/HeldPort.cpp)
target_link_libraries(tunerctl PRIVATE tunerctl_core varnel varnel_platform shell32)
target_compile_options(tunerctl PRIVATE ${TUNERS_WARNINGS})
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  # --usb says why ostrin's helper cannot serve, in the words of ostrin's own trace.
  target_sources(tunerctl PRIVATE ${here}/Helper64.cpp
    ${PROJECT_SOURCE_DIR}/ostrin/win32/KivactlBinding.cpp)
  target_include_directories(tunerctl PRIVATE ${PROJECT_SOURCE_DIR}/ostrin/win32)
else()
  target_sources(tunerctl PRIVATE ${here}/Helper32.cpp)
endif()
install(TARGETS tunerctl RUNTIME DESTINATION bin COMPONENT release)
# The recorder's channel-change script, beside the program it runs (CR LF, as cmd.exe reads).
install(PROGRAMS ${here}/tune.cmd DESTINATION bin COMPONENT release)

# Static check, for the i686 build too: varnel through the import table, ostrin and kivactl
# never (they are loaded only for --usb).
find_program(TUNERCTL_OBJDUMP NAMES ${TOOLCHAIN_PREFIX}-objdump REQUIRED)
add_test(NAME pe_tunerctl COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/pe/check_pe.py
  --objdump ${TUNERCTL_OBJDUMP} --file $<TARGET_FILE:tunerctl>
  --imports-from varnel.dll
  --imports VARNEL_GetCount,VARNEL_SetPower,VARNEL_SetChannel,VARNEL_GetProgramName,VARNEL_GetStatus
  --not-importing ostrin.dll,kivactl.dll --no-version)

# End to end under wine: every command against simulated tuners and the kivactl stand-in.
# Arch-neutral: the script runs whichever tunerctl.exe this build made (an i686 one runs in
# the prefix through wine32). The script drives it from inside `tunersim run --wine --host`,
# which attaches the tuners in the build's prefix.
add_dependencies(tunerctl kivactl)
# The x86_64 build also runs --usb through ostrin's 32-bit helper, from the win32 build; the
# silent tuner's two real 35 s time-outs run on the product (i686) only.
set(TUNERCTL_E2E_BRIDGE "")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TUNERCTL_E2E_BRIDGE --win32-bin ${TUNERS_WIN32_BIN} --without-waiting)
endif()
# Each test in a wine prefix of its own (cmake/WineTest.cmake).
function(tunerctl_e2e_test name script)
  tuners_wine_prefix(${name} prefix)
  add_test(NAME ${name}
    COMMAND ${TUNERS_IN_OWN_PREFIX} ${prefix} -- ${Python3_EXECUTABLE}
      ${PROJECT_SOURCE_DIR}/tools/tunersim/tunersim.py run --wine --host --prefix ${prefix}
      --tuners 2 --quiet -- ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e/${script}
      --build ${CMAKE_BINARY_DIR} ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
# The two groups that mostly wait run beside the others, each as a test of its own: terminal (the
# console, a slow tuner and, on i686, the silent tuner's three 35 s time-outs) and gone (a tuner
# unplugged during its call, which under wine waits out the reply time, twice).
tunerctl_e2e_test(e2e_tunerctl tunerctl_e2e.py ${TUNERCTL_E2E_BRIDGE} --leave-out terminal
  --leave-out gone)
foreach(group terminal gone)
  tunerctl_e2e_test(e2e_tunerctl_${group} tunerctl_e2e.py ${TUNERCTL_E2E_BRIDGE} --only ${group})
endforeach()
set_tests_properties(e2e_tunerctl_terminal PROPERTIES COST 190)
set_tests_properties(e2e_tunerctl_gone PROPERTIES COST 75)
# Its account of failures (no such tuner, a port held by another program), list and tune.
tunerctl_e2e_test(e2e_tunerctl_diagnosis tunerctl_diagnosis.py)
