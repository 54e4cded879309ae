# lf_script: command scripts and the script runner.
add_library(lf_script STATIC ${CMAKE_CURRENT_LIST_DIR}/script.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_runner.cpp ${CMAKE_CURRENT_LIST_DIR}/script_check.cpp)
target_link_libraries(lf_script PUBLIC lf_tftp lf_echo lf_core lfcommon)
