#pragma once
// The document commands against the fake cloud and its object store, with the real vault.

#include "application/cloud_world.hpp"
#include "support/picked_files.hpp"

namespace vq::app::testing {

// A failure's code and type.
using Failure = std::pair<std::string, std::string>;

class UploadsWorld : public CloudWorld {
 protected:
  UploadsWorld() { support::PickedFiles::instance().clear(); }
  ~UploadsWorld() override { support::PickedFiles::instance().clear(); }

  // A signed-in user working in company 7.
  void signed_in(const std::string& company = "7") {
    store("auth.access_token", kToken);
    store("app.active_company_id", company);
  }
  // The failure's code and type, for tables of cases.
  static Failure failure(const Answer& out) {
    if (out.resolved || !out.value.is_object()) return {"(answered) " + out.value.dump(), ""};
    return {out.value["code"].get<std::string>(), out.value["type"].get<std::string>()};
  }
};

}  // namespace vq::app::testing
