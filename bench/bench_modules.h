// Modules made for the player's benchmarks (with the tests' module builder).
#pragma once
#include <cstdint>
#include <vector>

std::vector<uint8_t> BusyVoicesModule();  // 32 channels, every one sounding all the time, with vibrato and volume slides
