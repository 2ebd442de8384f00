# The soak on Linux, included by tests/soak/CMakeLists.txt (the linux preset). linux_soak is a
# short soak of the Linux build.

# The checker on its own: a recorded short soak (fixtures/clean) and faults put into it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME check_soak_selftest
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_check_soak.py)
# The tunerctl lane's checker on its own (the lane itself runs in linux_soak, beside the
# library's soak).
add_test(NAME tunerctl_lane_selftest
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_tunerctl_lane.py)
add_test(NAME linux_soak
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/soak.sh --seconds 40 --seed 24 --build linux --short
    --host $<TARGET_FILE:soak_host> --out ${CMAKE_CURRENT_BINARY_DIR}/soak)
set_tests_properties(linux_soak PROPERTIES TIMEOUT 300 COST 50)
