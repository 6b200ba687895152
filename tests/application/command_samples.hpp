#pragma once
// Every command of the table, in the table's order, with well-formed arguments that name nothing
// the stubs or the stand-ins hold (an empty object for a command that takes none).

#include <string>
#include <vector>

#include "support/json.hpp"

namespace vq::app::testing {

struct CommandSample {
  std::string name;
  support::Json args;
};

const std::vector<CommandSample>& command_samples();

// The sample arguments of `name`; an empty object for a name the table does not have.
support::Json sample_args(const std::string& name);

}  // namespace vq::app::testing
