#pragma once
// The adapter named by --interface, checked against the adapters a device
// may be cabled to.
#include <string>
#include <vector>

#include "common/adapters.h"
#include "upgrade/core/device.h"

// The candidates, one line each with its MAC address, carrier and
// addresses, each line indented by two blanks; a line that says there is
// none when the list is empty.
std::string candidate_lines(const std::vector<Adapter>& candidates);

// The candidate called name; nullptr, with what is wrong and the candidates
// in problem, when name is none of them (links tells why: missing, down, or
// not an Ethernet adapter of its own).
const Adapter* named_candidate(const std::string& name, const std::vector<LinkRow>& links,
                               const std::vector<Adapter>& candidates, std::string* problem);

// Reads the PC's tables and keeps the adapter called name as device's
// (Device::set_adapter). False with the reason in problem.
bool take_interface(Device& device, const std::string& name, std::string* problem);
