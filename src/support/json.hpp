#pragma once
// The project's JSON value type. Ordered, so that a writer keeps the member order it was given: wire shapes
// whose member order matters are written in that order.

#include <nlohmann/json.hpp>

namespace vq::support {

using Json = nlohmann::ordered_json;

}  // namespace vq::support
