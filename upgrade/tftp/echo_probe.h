#pragma once
// The echo probe that follows the device through its reboot.
#include <atomic>
#include <cstdint>

// Sends ICMP echo requests to host and writes PhaseDeviceSilent (2) and
// PhaseDeviceUp (3) into *phase as the device stops and starts answering.
// Result: 0 device came back, 1 no ICMP socket, 3 host not resolvable,
// 4 third failed wait, 5 window of 90000 ms over, 6 never answered.
// Honours the calling thread's stop request (common/stop.h) in every wait.
int32_t watch_device_echo(const char* host, std::atomic<int32_t>* phase);
