#pragma once
// SHA-256 (FIPS 180-4), for checking a package's images against its
// SHA256SUMS and for logging what was sent. Small enough to keep here
// rather than pull a crypto library into every program for one digest.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    Sha256();
    void update(const void* data, std::size_t len);
    // The digest of everything given; the object is spent afterwards.
    std::array<uint8_t, 32> finish();

private:
    void block(const uint8_t* p);
    uint32_t h_[8];
    uint8_t buf_[64];
    std::size_t used_ = 0;
    uint64_t bits_ = 0;
};

// The digest as 64 lower-case hex digits.
std::string sha256_hex(const std::array<uint8_t, 32>& digest);
std::string sha256_hex_of(const void* data, std::size_t len);
