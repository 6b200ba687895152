#pragma once
// The front end embedded at build time (generated from app/dist by vq_asset_pack).

#include "platform/assets.hpp"

namespace vq::desktop {

const platform::AssetTable& embedded_assets();

// False when app/dist was missing at build time and the table holds only the not-built notice.
bool front_end_built();

}  // namespace vq::desktop
