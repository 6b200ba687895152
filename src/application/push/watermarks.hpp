#pragma once
// AlterID watermarks: how far the cloud copy of a company's masters and vouchers is known to
// reach. The server keeps one pair in the integration's Tally configuration, this installation a
// local pair in the vault (keys in memories.hpp); an incremental push starts from the lower of the
// two, so a local watermark ahead of the server's is never trusted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ports/integrations.hpp"
#include "ports/vault.hpp"

namespace vq::app::push {

// The decimal signed 64-bit number stored under `key` (white space around it allowed, an optional
// sign); none when absent, unreadable or anything else.
std::optional<std::int64_t> read_local_watermark(ports::SecretVault& vault, const std::string& key);
// Writes the decimal text; a failed write is not reported and leaves the previous value.
void store_local_watermark(ports::SecretVault& vault, const std::string& key, std::int64_t value);

struct Watermarks {
  std::int64_t master = 0;
  std::int64_t voucher = 0;

  friend bool operator==(const Watermarks&, const Watermarks&) = default;
};

// Per kind: the server's watermark (0 when absent), or the local one when present and lower.
Watermarks effective_watermarks(const ports::TallyConfig& config, std::string_view company_guid,
                                ports::SecretVault& vault);

// 0 when Tally's highest AlterID of the kind is above 0 and below the watermark (the company was
// restored from an older copy, so everything is sent again; logged at WARN); else the watermark.
std::int64_t reset_watermark_if_ahead(std::string_view kind, std::int64_t watermark,
                                      std::int64_t highest);

}  // namespace vq::app::push
