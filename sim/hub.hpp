// SPDX-License-Identifier: MIT
// The hubs of the virtual bus: the root hub of its host controller and an
// external USB 2.0 hub, with their descriptors and the hub-class requests
// that tools such as lsusb -v send them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "setup.hpp"

namespace varnel::sim {

// Linux shows every USB 2.0 root hub as 1d6b:0002.
inline constexpr std::uint16_t kRootHubVid = 0x1d6b;
inline constexpr std::uint16_t kRootHubPid = 0x0002;
inline constexpr unsigned kRootHubPorts = 15;
// The external hub shows the next pid.codes test identifier after the
// receiver's.
inline constexpr std::uint16_t kHubVid = 0x1209;
inline constexpr std::uint16_t kHubPid = 0x0002;
inline constexpr unsigned kHubPorts = 7;

// Descriptors (device, then the configuration with the hub interface and its
// status-change endpoint) of a hub with this many downstream ports.
std::vector<std::uint8_t> root_hub_descriptors(unsigned ports);
std::vector<std::uint8_t> hub_descriptors(unsigned ports);

// The string descriptors by index from 1: the root hub names the running
// kernel as Linux does ("Linux 6.1.0 ..."), the hub its maker and model.
std::vector<std::string> root_hub_strings();
std::vector<std::string> hub_strings();

// Answers a hub-class request (hub descriptor, hub and port status, port
// features). connected[p - 1] tells whether port p has a device. Returns the
// reply (empty for an OUT request that succeeds), or nothing for a stall.
std::optional<std::vector<std::uint8_t>> hub_class_request(const usb::Setup &setup,
                                                           const std::vector<bool> &connected);

}  // namespace varnel::sim
