# lf_echo: the ICMP echo probe that follows the device through its reboot.
add_library(lf_echo STATIC ${CMAKE_CURRENT_LIST_DIR}/echo_probe.cpp)
target_link_libraries(lf_echo PUBLIC lfcommon lf_core)
